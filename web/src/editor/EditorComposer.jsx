import { useLayoutEffect } from 'react';
import './EditorComposer.css';
import { joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { attachmentSource } from './editorModel.js';
import { ASPECT_OPTIONS, RESOLUTION_OPTIONS, aspectLabel, nextAspectRatio, nextImageCount } from './editorOptions.js';

// The prompt box grows with its text up to this height and scrolls beyond it. The style sheet
// takes the same maximum from the custom property set on the drawer's root.
export const PROMPT_MAX_HEIGHT_PX = 160;

const AddIcon = IconSet.Plus;
const SendIcon = IconSet.ArrowUp;

// Keeps the mouse button from taking the focus away from the prompt box.
function keepFocus(event) {
  event.preventDefault();
}

// The option row: the aspect buttons, the resolution buttons and the count button.
function EditorOptionRow({ composer, busy }) {
  const { aspectRatio, setAspectRatio, resolution, setResolution, imageCount, setImageCount } = composer;
  return (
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
            className={joinClasses('editor-setting-button editor-setting-button-resolution', active && 'is-active')}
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
  );
}

// The composer below the conversation: the options, the images for the next request and the
// prompt box with its add and send buttons. Every control is disabled while `busy`.
export function EditorComposer({ composer, busy, promptBoxRef, onSend, onAddImages, onPromptKeyDown }) {
  const { prompt, setPrompt, attachments, setAttachments } = composer;

  // The prompt box grows with its text up to the maximum, then scrolls.
  useLayoutEffect(() => {
    const box = promptBoxRef.current;
    if (!box) return;
    box.style.height = '0px';
    const content = box.scrollHeight;
    box.style.height = `${Math.min(content, PROMPT_MAX_HEIGHT_PX)}px`;
    box.style.overflowY = content > PROMPT_MAX_HEIGHT_PX ? 'auto' : 'hidden';
  }, [prompt, promptBoxRef]);

  return (
    <div className="editor-composer">
      <EditorOptionRow composer={composer} busy={busy} />
      <form
        className="editor-input-wrap editor-input-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSend();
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
            <button type="button" className="editor-icon-button" aria-label="添加图片" disabled={busy} onClick={onAddImages}>
              <AddIcon />
            </button>
            <button type="submit" className="editor-send-button" aria-label="发送" disabled={busy}>
              <SendIcon />
            </button>
          </div>
        </div>
      </form>
    </div>
  );
}
