import { useCallback, useEffect, useState } from 'react';

const EMPTY_NOTICE = Object.freeze({ message: '', tone: '' });

// The drawer's timers: named ones (close, focus, save, notice), where starting one first cancels
// the pending one of that name, and loose ones (the feedback marks). The drawer going away cancels
// them all.
export function useDrawerTimers() {
  const [timers] = useState(() => {
    const named = new Map();
    const loose = new Set();
    return {
      start(name, fn, ms) {
        clearTimeout(named.get(name));
        named.set(name, setTimeout(fn, ms));
      },
      cancel(name) {
        clearTimeout(named.get(name));
        named.delete(name);
      },
      later(fn, ms) {
        const timer = setTimeout(() => {
          loose.delete(timer);
          fn();
        }, ms);
        loose.add(timer);
      },
      cancelAll() {
        for (const timer of named.values()) clearTimeout(timer);
        for (const timer of loose) clearTimeout(timer);
        named.clear();
        loose.clear();
      },
    };
  });
  useEffect(() => () => timers.cancelAll(), [timers]);
  return timers;
}

// The status line at the top of the drawer. A notice with a duration goes away after it, unless
// another text has taken its place meanwhile.
export function useNotice(timers) {
  const [notice, setNotice] = useState(EMPTY_NOTICE);
  const clearNotice = useCallback(() => {
    timers.cancel('notice');
    setNotice(EMPTY_NOTICE);
  }, [timers]);
  const showNotice = useCallback(
    (message, tone, duration = 0) => {
      timers.cancel('notice');
      setNotice({ message, tone });
      if (duration > 0) {
        timers.start(
          'notice',
          () => setNotice((current) => (current.message === message ? EMPTY_NOTICE : current)),
          duration,
        );
      }
    },
    [timers],
  );
  return { notice, showNotice, clearNotice };
}

// The short marks on a message's buttons ("copied", "retrying"), each removed after its duration
// unless a newer mark has replaced it.
export function useFeedbackMarks(timers) {
  const [feedback, setFeedback] = useState({});
  const flashFeedback = useCallback(
    (id, mark, duration) => {
      if (!id) return;
      setFeedback((current) => ({ ...current, [id]: mark }));
      timers.later(() => {
        setFeedback((current) => {
          if (current[id] !== mark) return current;
          const next = { ...current };
          delete next[id];
          return next;
        });
      }, duration);
    },
    [timers],
  );
  const clearFeedback = useCallback(() => setFeedback({}), []);
  return { feedback, flashFeedback, clearFeedback };
}
