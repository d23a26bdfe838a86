import { useCallback } from 'react';
import { friendlyError } from '../shared/errors.js';
import { useStateRef } from '../shared/hooks.js';

// One kind of action of the settings view (saving, picking a folder, a maintenance task, an
// update step, opening a window). `run` (value, fallback, body, onFailure) marks the action busy
// with `value` while `body` runs, and shows a failure in the status line as friendlyError with the
// fallback text, after `onFailure` when one is given. `busy` is back to `idle` when it ends;
// `busyRef` holds the latest value for the handlers' guards.
export function useStatusAction(idle, setStatus) {
  const [busy, setBusy, busyRef] = useStateRef(idle);
  const run = useCallback(
    async (value, fallback, body, onFailure) => {
      setBusy(value);
      try {
        await body();
      } catch (error) {
        onFailure?.(error);
        setStatus(friendlyError(error, fallback), 'error');
      } finally {
        setBusy(idle);
      }
    },
    [idle, setBusy, setStatus],
  );
  return [busy, run, busyRef];
}
