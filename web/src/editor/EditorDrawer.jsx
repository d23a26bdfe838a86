import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from 'react';
import './editor.css';
import { invokeCommand, toAssetUrl } from '../shared/bridge.js';
import { friendlyError } from '../shared/errors.js';
import { joinClasses, trimText } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import {
  ATTACHMENT_LIMIT,
  attachmentSource,
  clampImageCount,
  createEditorMessage,
  fromReferenceImages,
  fromStoredMessages,
  isInlineImageSource,
  mergeAttachments,
  toEditorAttachment,
  toStoredMessages,
  toggleAttachment,
} from './editorModel.js';
import {
  ASPECT_OPTIONS,
  DEFAULT_ASPECT_RATIO,
  RESOLUTION_OPTIONS,
  aspectLabel,
  isKeyError,
  nextAspectRatio,
  nextImageCount,
} from './editorOptions.js';
import { EditorMessageView, EditorNotice } from './EditorMessages.jsx';

// The closing animation's length; the composer is reset once it has run.
export const CLOSE_RESET_MS = 420;
export const COPIED_MARK_MS = 1100;
export const RETRYING_MARK_MS = 520;
export const KEY_READY_NOTICE_MS = 1600;
// Pause after the last change of the conversation before it is saved.
export const SAVE_DELAY_MS = 260;
// Within this distance of its bottom the message list keeps following new messages.
export const FOLLOW_BOTTOM_PX = 80;
// The prompt box grows with its text up to this height and scrolls beyond it. The style sheet
// takes the same maximum from the custom property set on the drawer's root.
export const PROMPT_MAX_HEIGHT_PX = 160;

const EMPTY_NOTICE = Object.freeze({ message: '', tone: '' });
const AddIcon = IconSet.Plus;
const SendIcon = IconSet.ArrowUp;

export function isNearBottom(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_BOTTOM_PX;
}

function scrollToBottom(list) {
  list.scrollTop = list.scrollHeight;
  if (isNearBottom(list)) list.scrollTop = list.scrollHeight;
}

function assetAttachment(path) {
  return toEditorAttachment({ path, dataUrl: toAssetUrl(path) });
}

function copyAttachments(list) {
  return list.map((attachment) => ({ ...attachment }));
}

export function saveEditorSession(sessionId, messages) {
  return invokeCommand('save_editor_session', { sessionId, messages: toStoredMessages(messages) });
}

// Keeps the mouse button from taking the focus away from the prompt box.
function keepFocus(event) {
  event.preventDefault();
}

export function EditorDrawer({
  ref,
  readImageDataUri,
  getXaiKeyStatus,
  pickReferenceImages,
  editImage,
  onPreviewAttachment,
  onToggle,
  onError,
}) {
  const [isOpen, setIsOpen] = useState(false);
  const [isClosing, setIsClosing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [aspectRatio, setAspectRatio] = useState(DEFAULT_ASPECT_RATIO);
  const [resolution, setResolution] = useState(null);
  const [imageCount, setImageCount] = useState(1);
  const [prompt, setPrompt] = useState('');
  const [attachments, setAttachments] = useState([]);
  const [messages, setMessages] = useState([]);
  const [notice, setNotice] = useState(EMPTY_NOTICE);
  const [feedback, setFeedback] = useState({});
  const [sessionId, setSessionId] = useState('');
  const [loaded, setLoaded] = useState(false);

  // What the asynchronous steps and the owner's handle read: always the latest values.
  const openRef = useRef(false);
  const closingRef = useRef(false);
  const busyRef = useRef(false);
  const loadedRef = useRef(false);
  const messagesRef = useRef(messages);
  const keyStatusRef = useRef(null);
  const openCounterRef = useRef(0);
  const followBottomRef = useRef(true);
  const timersRef = useRef({ close: 0, focus: 0, save: 0, notice: 0 });
  const feedbackTimersRef = useRef(new Set());
  const promptBoxRef = useRef(null);
  const listRef = useRef(null);

  const report = (error, label) => onError?.(error, label);

  const startTimer = (name, fn, ms) => {
    clearTimeout(timersRef.current[name]);
    timersRef.current[name] = setTimeout(fn, ms);
  };
  const cancelTimer = (name) => {
    clearTimeout(timersRef.current[name]);
    timersRef.current[name] = 0;
  };

  const markOpen = (value) => {
    openRef.current = value;
    setIsOpen(value);
  };
  const markClosing = (value) => {
    closingRef.current = value;
    setIsClosing(value);
  };
  const markBusy = (value) => {
    busyRef.current = value;
    setBusy(value);
  };
  const updateMessages = (change) => {
    const next = change(messagesRef.current);
    messagesRef.current = next;
    setMessages(next);
  };

  const loadEditorSession = async () => {
    const reply = await invokeCommand('load_editor_session');
    const list = fromStoredMessages(reply?.messages);
    messagesRef.current = list;
    setMessages(list);
    setSessionId(reply?.sessionId ?? '');
    loadedRef.current = true;
    setLoaded(true);
  };

  const clearNotice = () => {
    cancelTimer('notice');
    setNotice(EMPTY_NOTICE);
  };
  const showNotice = (message, tone, duration = 0) => {
    cancelTimer('notice');
    setNotice({ message, tone });
    if (duration > 0) {
      startTimer(
        'notice',
        () => setNotice((current) => (current.message === message ? EMPTY_NOTICE : current)),
        duration,
      );
    }
  };

  const focusPromptBox = () => {
    startTimer(
      'focus',
      () => {
        const box = promptBoxRef.current;
        if (!box || box.disabled) return;
        box.focus({ preventScroll: true });
        const end = box.value.length;
        box.setSelectionRange(end, end);
      },
      0,
    );
  };

  const resetComposer = (next = []) => {
    setAspectRatio(DEFAULT_ASPECT_RATIO);
    setResolution(null);
    setImageCount(1);
    setPrompt('');
    setAttachments(next);
    clearNotice();
    keyStatusRef.current = null;
    setFeedback({});
  };

  const checkKeyStatus = async () => {
    const status = await getXaiKeyStatus();
    const configured = status?.configured === true;
    keyStatusRef.current = configured;
    if (configured) showNotice('API Key 已就绪', 'ok', KEY_READY_NOTICE_MS);
    else showNotice('请先设置 xAI API Key', 'error');
    return status;
  };

  const ensureKeyConfigured = async () => {
    if (keyStatusRef.current === true) return true;
    try {
      const status = await checkKeyStatus();
      return status?.configured === true;
    } catch (error) {
      showNotice(friendlyError(error, 'API Key 检查失败'), 'error');
      throw error;
    }
  };

  const open = async (records) => {
    const list = Array.isArray(records) ? records : [records];
    const images = list.filter((record) => record?.mediaType === 'image').slice(0, ATTACHMENT_LIMIT);
    if (images.length === 0) return;
    const next = images.map((record) => assetAttachment(record.path)).filter(Boolean);
    if (next.length === 0) return;
    cancelTimer('close');
    openCounterRef.current += 1;
    const ticket = openCounterRef.current;
    if (!loadedRef.current) {
      await loadEditorSession();
      if (openCounterRef.current !== ticket) return;
    }
    markOpen(false);
    markClosing(false);
    resetComposer(next);
    requestAnimationFrame(() => {
      markOpen(true);
      onToggle?.(true);
      focusPromptBox();
      checkKeyStatus().catch((error) => {
        showNotice(friendlyError(error, 'API Key 检查失败'), 'error');
        report(error, 'API Key 检查失败');
      });
    });
  };

  const close = () => {
    if (!openRef.current && !closingRef.current) return;
    markOpen(false);
    markClosing(true);
    onToggle?.(false);
    startTimer(
      'close',
      () => {
        markClosing(false);
        resetComposer();
      },
      CLOSE_RESET_MS,
    );
  };

  useImperativeHandle(ref, () => ({ open, close, isOpen: () => openRef.current }));

  const resolveSourceDataUri = (attachment) => {
    const source = attachment.dataUrl || attachment.dataUri || '';
    return isInlineImageSource(source) ? source : readImageDataUri(attachment.path);
  };

  const runEdit = async (options) => {
    const sent = copyAttachments(options.attachments);
    const count = clampImageCount(options.imageCount);
    const userMessage = createEditorMessage('user', options.prompt, sent, {
      aspectRatio: options.aspectRatio,
      resolution: options.resolution,
      imageCount: count,
    });
    const placeholder = createEditorMessage('assistant', '', undefined, { pending: true });
    const replacePlaceholder = (message) =>
      updateMessages((list) => list.map((entry) => (entry.id === placeholder.id ? message : entry)));

    clearNotice();
    setAttachments(copyAttachments(sent));
    updateMessages((list) => [...list, userMessage, placeholder]);
    markBusy(true);
    if (options.clearComposer) setPrompt('');

    let results;
    try {
      const sourceDataUris = await Promise.all(sent.map(resolveSourceDataUri));
      const reply = await editImage({
        sourcePaths: sent.map((attachment) => attachment.path),
        sourceDataUris,
        prompt: options.prompt,
        aspectRatio: options.aspectRatio === DEFAULT_ASPECT_RATIO ? null : options.aspectRatio,
        resolution: options.resolution ?? null,
        imageCount: count,
      });
      const paths = Array.isArray(reply?.paths) && reply.paths.length > 0 ? reply.paths : [reply?.path];
      results = paths.filter(Boolean).map(assetAttachment).filter(Boolean);
    } catch (error) {
      if (isKeyError(error)) {
        updateMessages((list) => list.filter((entry) => entry.id !== userMessage.id && entry.id !== placeholder.id));
        markBusy(false);
        keyStatusRef.current = false;
        showNotice(friendlyError(error, '生成失败'), 'error');
      } else {
        replacePlaceholder(createEditorMessage('assistant', friendlyError(error, '生成失败'), undefined, { tone: 'error' }));
        markBusy(false);
      }
      throw error;
    }
    replacePlaceholder(createEditorMessage('assistant', '', results));
    setAttachments(results.slice(0, ATTACHMENT_LIMIT));
    markBusy(false);
  };

  const submitPrompt = async () => {
    const text = trimText(prompt);
    if (!openRef.current || busyRef.current || !text || attachments.length === 0) return;
    if (await ensureKeyConfigured()) {
      await runEdit({ prompt: text, attachments, aspectRatio, resolution, imageCount, clearComposer: true });
    }
  };
  const send = () => {
    submitPrompt().catch((error) => report(error, '生成失败'));
  };

  const flashFeedback = (id, mark, duration) => {
    if (!id) return;
    setFeedback((current) => ({ ...current, [id]: mark }));
    const timer = setTimeout(() => {
      feedbackTimersRef.current.delete(timer);
      setFeedback((current) => {
        if (current[id] !== mark) return current;
        const next = { ...current };
        delete next[id];
        return next;
      });
    }, duration);
    feedbackTimersRef.current.add(timer);
  };

  const retryMessage = async (id) => {
    const message = messagesRef.current.find((entry) => entry.id === id);
    if (!message || message.role !== 'user' || !message.content || message.attachments.length === 0) return;
    const aspect = message.aspectRatio || aspectRatio;
    const chosenResolution = message.resolution || resolution;
    const count = clampImageCount(message.imageCount);
    setAspectRatio(aspect);
    setResolution(chosenResolution);
    setImageCount(count);
    if (await ensureKeyConfigured()) {
      await runEdit({
        prompt: message.content,
        attachments: message.attachments,
        aspectRatio: aspect,
        resolution: chosenResolution,
        imageCount: count,
        clearComposer: false,
      });
    }
  };
  const retry = (id) => {
    flashFeedback(id, 'retrying', RETRYING_MARK_MS);
    retryMessage(id).catch((error) => report(error, '重试失败'));
  };

  const copyMessage = async (id) => {
    const message = messagesRef.current.find((entry) => entry.id === id);
    if (!message?.content) return;
    setPrompt(message.content);
    requestAnimationFrame(focusPromptBox);
    await navigator.clipboard.writeText(message.content);
  };
  const copy = (id) => {
    flashFeedback(id, 'copied', COPIED_MARK_MS);
    copyMessage(id).catch((error) => report(error, '复制失败'));
  };

  const addReferenceImages = async () => {
    if (busyRef.current) return;
    try {
      const picked = fromReferenceImages(await pickReferenceImages());
      if (picked.length > 0) setAttachments((current) => mergeAttachments([...current, ...picked]));
    } catch (error) {
      report(error, '添加参考图失败');
    }
  };

  const toggleIntoComposer = (event, attachment) => {
    event.preventDefault();
    if (busyRef.current) return;
    setAttachments((current) => toggleAttachment(current, attachment));
  };

  const onPromptKeyDown = (event) => {
    if (event.key === 'Escape') {
      if (document.body.classList.contains('previewing')) return;
      event.stopPropagation();
      close();
    } else if (event.key === 'Enter' && !event.shiftKey) {
      // An Enter that confirms an input method's composition belongs to the input method.
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      send();
    }
  };

  // Mount: load the conversation; the timers go with the drawer.
  useEffect(() => {
    loadEditorSession().catch((error) => report(error, '加载会话失败'));
    const timers = timersRef.current;
    const feedbackTimers = feedbackTimersRef.current;
    return () => {
      for (const name of Object.keys(timers)) clearTimeout(timers[name]);
      for (const timer of feedbackTimers) clearTimeout(timer);
    };
    // Once per mount: the load must not run again when the props change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Autosave, once per pause in the changes; the load counts as a change.
  useEffect(() => {
    if (!loaded || !sessionId) return;
    startTimer(
      'save',
      () => {
        saveEditorSession(sessionId, messagesRef.current).catch((error) => report(error, '保存会话失败'));
      },
      SAVE_DELAY_MS,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [messages, sessionId, loaded]);

  // The focus comes back to the prompt box whenever the drawer is open and idle.
  useEffect(() => {
    if (isOpen && !busy) focusPromptBox();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, busy]);

  useEffect(() => {
    if (!followBottomRef.current) return undefined;
    const frame = requestAnimationFrame(() => {
      if (listRef.current) scrollToBottom(listRef.current);
    });
    return () => cancelAnimationFrame(frame);
  }, [messages]);

  // The prompt box grows with its text up to the maximum, then scrolls.
  useLayoutEffect(() => {
    const box = promptBoxRef.current;
    if (!box) return;
    box.style.height = '0px';
    const content = box.scrollHeight;
    box.style.height = `${Math.min(content, PROMPT_MAX_HEIGHT_PX)}px`;
    box.style.overflowY = content > PROMPT_MAX_HEIGHT_PX ? 'auto' : 'hidden';
  }, [prompt]);

  return (
    <div
      id="editor-drawer"
      className={joinClasses('editor-drawer-root', isOpen && 'is-open', isClosing && 'is-closing')}
      aria-hidden={isOpen || isClosing ? 'false' : 'true'}
      style={{ '--editor-prompt-max-height': `${PROMPT_MAX_HEIGHT_PX}px` }}
    >
      <button type="button" className="editor-drawer-backdrop" aria-label="关闭" onClick={close} />
      <aside className="editor-drawer-panel" role="dialog" aria-modal="true" aria-label="编辑">
        <div className="editor-drawer-shell">
          <EditorNotice notice={notice} />
          <section
            className="editor-messages"
            aria-live="polite"
            ref={listRef}
            onScroll={(event) => {
              followBottomRef.current = isNearBottom(event.currentTarget);
            }}
          >
            {messages.map((message) => (
              <EditorMessageView
                key={message.id}
                message={message}
                feedback={feedback[message.id] ?? ''}
                pending={busy}
                onCopy={copy}
                onRetry={retry}
                onPreview={(attachment) => onPreviewAttachment?.(attachment)}
                onAttachmentContextMenu={toggleIntoComposer}
              />
            ))}
          </section>
          <div className="editor-composer">
            <div className="editor-control-row" role="group" aria-label="编辑选项">
              {ASPECT_OPTIONS.map((row) => {
                const active = row.values.includes(aspectRatio);
                return (
                  <button
                    key={row.key}
                    type="button"
                    className={joinClasses('editor-setting-button', active && 'is-active')}
                    aria-pressed={active}
                    disabled={busy}
                    onMouseDown={keepFocus}
                    onClick={() => setAspectRatio((current) => nextAspectRatio(row.key, current))}
                  >
                    {aspectLabel(row, aspectRatio)}
                  </button>
                );
              })}
              {RESOLUTION_OPTIONS.map((option) => {
                const active = resolution === option.value;
                return (
                  <button
                    key={option.value}
                    type="button"
                    className={joinClasses(
                      'editor-setting-button editor-setting-button-resolution',
                      active && 'is-active',
                    )}
                    aria-pressed={active}
                    disabled={busy}
                    onMouseDown={keepFocus}
                    onClick={() => setResolution((current) => (current === option.value ? null : option.value))}
                  >
                    {option.label}
                  </button>
                );
              })}
              <button
                type="button"
                className="editor-setting-button editor-setting-button-count is-active"
                aria-label={`图片数量 ${imageCount} 张`}
                disabled={busy}
                onMouseDown={keepFocus}
                onClick={() => setImageCount((current) => nextImageCount(current))}
              >
                {`${imageCount}张`}
              </button>
            </div>
            <form
              className="editor-input-wrap editor-input-form"
              onSubmit={(event) => {
                event.preventDefault();
                send();
              }}
            >
              <div className={joinClasses('editor-selected-files', attachments.length > 0 && 'has-files')}>
                {attachments.map((attachment) => (
                  <button
                    key={attachment.path}
                    type="button"
                    className="editor-selected-card"
                    aria-label="移除图片"
                    disabled={busy}
                    onClick={() => setAttachments((current) => current.filter((entry) => entry.path !== attachment.path))}
                  >
                    <img src={attachmentSource(attachment)} alt="" loading="lazy" decoding="async" draggable={false} />
                  </button>
                ))}
              </div>
              <div className="editor-input-row">
                <textarea
                  id="editor-message-input"
                  ref={promptBoxRef}
                  rows={1}
                  autoComplete="off"
                  placeholder="输入提示词"
                  disabled={busy}
                  value={prompt}
                  onChange={(event) => setPrompt(event.target.value)}
                  onKeyDown={onPromptKeyDown}
                />
                <div className="editor-input-actions">
                  <button
                    type="button"
                    className="editor-icon-button"
                    aria-label="添加图片"
                    disabled={busy}
                    onClick={addReferenceImages}
                  >
                    <AddIcon />
                  </button>
                  <button type="submit" className="editor-send-button" aria-label="发送" disabled={busy}>
                    <SendIcon />
                  </button>
                </div>
              </div>
            </form>
          </div>
        </div>
      </aside>
    </div>
  );
}
