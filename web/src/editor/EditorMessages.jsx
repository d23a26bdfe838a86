import { useState } from 'react';
import './EditorMessages.css';
import { joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { attachmentSource } from './editorModel.js';

const CopyIcon = IconSet.ClipboardDocument;
const RetryIcon = IconSet.ArrowPath;

// The drawer's status line; nothing while the notice is empty.
export function EditorNotice({ notice }) {
  if (!notice?.message) return null;
  return (
    <div className="editor-notice" data-tone={notice.tone} role="status" aria-live="polite">
      {notice.message}
    </div>
  );
}

// A message's text. React puts it in as text, never as markup; the style sheet keeps its breaks.
export function EditorMessageBody({ message }) {
  if (message.role === 'assistant') {
    if (message.pending) {
      return (
        <div className="editor-response editor-response-pending">
          <span className="editor-loading-label">生成中</span>
          <span className="editor-thinking-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        </div>
      );
    }
    if (!message.content) return null;
    return (
      <div className={joinClasses('editor-response', message.tone && `editor-response-${message.tone}`)}>
        {message.content}
      </div>
    );
  }
  if (!message.content) return null;
  return (
    <div className={joinClasses('editor-bubble', message.tone && `editor-bubble-${message.tone}`)}>{message.content}</div>
  );
}

// One image of a message. A file that fails to load marks the card missing for good.
export function EditorAttachmentCard({ attachment, onPreview, onContextMenu }) {
  const [missing, setMissing] = useState(false);
  return (
    <button
      type="button"
      className={joinClasses('editor-attachment-card', missing && 'is-missing')}
      aria-label={missing ? '图片不可用' : '预览图片'}
      disabled={missing}
      onClick={() => onPreview?.(attachment)}
      onContextMenu={(event) => onContextMenu?.(event, attachment)}
    >
      {missing ? (
        <span className="editor-attachment-missing">图片已移动或不存在</span>
      ) : (
        <img
          src={attachmentSource(attachment)}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={() => setMissing(true)}
        />
      )}
    </button>
  );
}

export function EditorMessageView({ message, feedback, pending, onCopy, onRetry, onPreview, onAttachmentContextMenu }) {
  const isUser = message.role === 'user';
  const actions =
    isUser && !message.pending && message.content ? (
      <div className="editor-message-actions">
        <button
          type="button"
          className={joinClasses('editor-message-action-button', feedback === 'copied' && 'is-copied')}
          aria-label="复制"
          disabled={pending}
          onClick={() => onCopy?.(message.id)}
        >
          <CopyIcon />
        </button>
        <button
          type="button"
          className={joinClasses('editor-message-action-button', feedback === 'retrying' && 'is-retrying')}
          aria-label="重试"
          disabled={pending}
          onClick={() => onRetry?.(message.id)}
        >
          <RetryIcon />
        </button>
      </div>
    ) : null;
  const images =
    message.attachments.length > 0 ? (
      <div className="editor-message-attachments">
        {message.attachments.map((attachment) => (
          <EditorAttachmentCard
            key={attachment.path}
            attachment={attachment}
            onPreview={onPreview}
            onContextMenu={onAttachmentContextMenu}
          />
        ))}
      </div>
    ) : null;
  const body = <EditorMessageBody message={message} />;
  return (
    <article className={joinClasses('editor-message', `editor-message-${message.role}`)}>
      {isUser ? (
        <>
          {images}
          {body}
          {actions}
        </>
      ) : (
        <>
          {body}
          {actions}
          {images}
        </>
      )}
    </article>
  );
}
