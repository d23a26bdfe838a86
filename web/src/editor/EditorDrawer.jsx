import { useCallback, useEffect, useImperativeHandle, useRef } from 'react';
import './editor.css';
import { friendlyError } from '../shared/errors.js';
import { joinClasses } from '../shared/format.js';
import { useLatestCallback, useStateRef } from '../shared/hooks.js';
import { EditorComposer, PROMPT_MAX_HEIGHT_PX } from './EditorComposer.jsx';
import { EditorMessageView, EditorNotice } from './EditorMessages.jsx';
import { ATTACHMENT_LIMIT } from './editorModel.js';
import { useComposer } from './useComposer.js';
import { useComposerActions } from './useComposerActions.js';
import { useDrawerTimers, useFeedbackMarks, useNotice } from './useDrawerTimers.js';
import { assetAttachment, useEditRequest } from './useEditRequest.js';
import { useEditorSession } from './useEditorSession.js';
import { useFollowBottom } from './useFollowBottom.js';
import { useMessageActions } from './useMessageActions.js';

// The closing animation's length; the composer is reset once it has run.
export const CLOSE_RESET_MS = 420;

// The grid window's editor: one conversation with the image-edit service, opened with library
// images through the handle (`open`, `close`, `isOpen`). `previewOpen` tells it that an image
// preview lies over it, which the Escape key then closes instead of the drawer.
export function EditorDrawer({
  ref,
  readImageDataUri,
  getXaiKeyStatus,
  pickReferenceImages,
  editImage,
  onPreviewAttachment,
  onToggle,
  onError,
  previewOpen = false,
}) {
  const [isOpen, setOpen, openRef] = useStateRef(false);
  const [isClosing, setClosing, closingRef] = useStateRef(false);
  const openCounterRef = useRef(0);
  const promptBoxRef = useRef(null);

  const report = useLatestCallback(onError);
  const toggled = useLatestCallback(onToggle);
  const timers = useDrawerTimers();
  const notice = useNotice(timers);
  const { feedback, flashFeedback, clearFeedback } = useFeedbackMarks(timers);
  const session = useEditorSession(timers, report);
  const composer = useComposer();
  const request = useEditRequest({ editImage, readImageDataUri, getXaiKeyStatus, session, composer, notice });
  const { busy } = request;
  const { messages, messagesRef } = session;
  const { listRef, onScroll } = useFollowBottom(messages, isOpen);

  const focusPromptBox = useCallback(() => {
    timers.start(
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
  }, [timers]);

  const resetComposer = (next = []) => {
    composer.reset(next);
    notice.clearNotice();
    request.resetKeyStatus();
    clearFeedback();
  };

  const open = async (records) => {
    const list = Array.isArray(records) ? records : [records];
    const images = list.filter((record) => record?.mediaType === 'image').slice(0, ATTACHMENT_LIMIT);
    if (images.length === 0) return;
    const next = images.map((record) => assetAttachment(record.path)).filter(Boolean);
    if (next.length === 0) return;
    timers.cancel('close');
    openCounterRef.current += 1;
    const ticket = openCounterRef.current;
    if (!session.loadedRef.current) {
      await session.load();
      if (openCounterRef.current !== ticket) return;
    }
    setOpen(false);
    setClosing(false);
    resetComposer(next);
    requestAnimationFrame(() => {
      setOpen(true);
      toggled(true);
      focusPromptBox();
      request.checkKeyStatus().catch((error) => {
        notice.showNotice(friendlyError(error, 'API Key 检查失败'), 'error');
        report(error, 'API Key 检查失败');
      });
    });
  };

  const close = () => {
    if (!openRef.current && !closingRef.current) return;
    setOpen(false);
    setClosing(true);
    toggled(false);
    timers.start(
      'close',
      () => {
        setClosing(false);
        resetComposer();
      },
      CLOSE_RESET_MS,
    );
  };

  useImperativeHandle(ref, () => ({ open, close, isOpen: () => openRef.current }));

  const { retry, copy, toggleIntoComposer } = useMessageActions({
    composer,
    request,
    messagesRef,
    flashFeedback,
    focusPromptBox,
    report,
  });

  const { send, addReferenceImages, onPromptKeyDown } = useComposerActions({
    composer,
    request,
    openRef,
    pickReferenceImages,
    previewOpen,
    close,
    report,
  });

  // The focus comes back to the prompt box whenever the drawer is open and idle.
  useEffect(() => {
    if (isOpen && !busy) focusPromptBox();
  }, [isOpen, busy, focusPromptBox]);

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
          <EditorNotice notice={notice.notice} />
          <section className="editor-messages" aria-live="polite" ref={listRef} onScroll={onScroll}>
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
          <EditorComposer
            composer={composer}
            busy={busy}
            promptBoxRef={promptBoxRef}
            onSend={send}
            onAddImages={addReferenceImages}
            onPromptKeyDown={onPromptKeyDown}
          />
        </div>
      </aside>
    </div>
  );
}
