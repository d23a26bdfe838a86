import { useCallback, useEffect, useState } from 'react';
import { commands } from '../shared/commands.js';
import { useStateRef } from '../shared/hooks.js';
import { fromStoredMessages, toStoredMessages } from './editorModel.js';

// Pause after the last change of the conversation before it is saved.
export const SAVE_DELAY_MS = 260;

export function saveEditorSession(sessionId, messages) {
  return commands.saveEditorSession({ sessionId, messages: toStoredMessages(messages) });
}

// The stored conversation: loaded once when the drawer mounts (or by `load` from `open` when that
// failed), and saved once per SAVE_DELAY_MS pause in its changes, the load counting as a change.
// `messagesRef` and `loadedRef` always hold the latest values, for the asynchronous steps.
export function useEditorSession(timers, report) {
  const [messages, setMessages, messagesRef] = useStateRef([]);
  const [sessionId, setSessionId] = useState('');
  const [loaded, setLoaded, loadedRef] = useStateRef(false);

  const load = useCallback(async () => {
    const reply = await commands.loadEditorSession();
    setMessages(fromStoredMessages(reply?.messages));
    setSessionId(reply?.sessionId ?? '');
    setLoaded(true);
  }, [setMessages, setLoaded]);

  useEffect(() => {
    load().catch((error) => report(error, '加载会话失败'));
  }, [load, report]);

  useEffect(() => {
    if (!loaded || !sessionId) return;
    timers.start(
      'save',
      () => {
        saveEditorSession(sessionId, messagesRef.current).catch((error) => report(error, '保存会话失败'));
      },
      SAVE_DELAY_MS,
    );
  }, [messages, sessionId, loaded, timers, report, messagesRef]);

  return { messages, messagesRef, updateMessages: setMessages, loadedRef, load };
}
