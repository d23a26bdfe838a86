import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../test/standInBridge.js';
import { createEditorMessage } from './editorModel.js';
import { EditorMessageView, EditorNotice } from './EditorMessages.jsx';

beforeEach(() => {
  installBridge();
});

afterEach(() => {
  cleanup();
});

function view(message, props = {}) {
  const handlers = { onCopy: vi.fn(), onRetry: vi.fn(), onPreview: vi.fn(), onAttachmentContextMenu: vi.fn() };
  const { container } = render(<EditorMessageView message={message} feedback="" pending={false} {...handlers} {...props} />);
  return { container, handlers, article: container.querySelector('article') };
}

const images = [
  { path: '/a/moved.png', label: 'moved.png' },
  { path: '/a/here.png', label: 'here.png' },
];

describe('EditorMessageView', () => {
  it('draws a user message as images, bubble and actions, in that order', () => {
    const { article, handlers } = view(createEditorMessage('user', 'line 1\nline 2', images));
    expect(article.className).toBe('editor-message editor-message-user');
    expect([...article.children].map((child) => child.className)).toEqual([
      'editor-message-attachments',
      'editor-bubble',
      'editor-message-actions',
    ]);
    expect(article.querySelector('.editor-bubble').textContent).toBe('line 1\nline 2');
    fireEvent.click(article.querySelector('[aria-label="重试"]'));
    expect(handlers.onRetry).toHaveBeenCalledTimes(1);
  });

  it('shows an assistant message body first, with no actions', () => {
    const { article } = view(createEditorMessage('assistant', 'bad', images, { tone: 'error' }));
    expect([...article.children].map((child) => child.className)).toEqual([
      'editor-response editor-response-error',
      'editor-message-attachments',
    ]);
  });

  it('shows a user message without content as its images only', () => {
    const { article } = view(createEditorMessage('user', '', images));
    expect([...article.children].map((child) => child.className)).toEqual(['editor-message-attachments']);
  });

  it('puts content in as text, never as markup', () => {
    const { article } = view(createEditorMessage('assistant', '<img src=x onerror=alert(1)><b>bold</b>'));
    expect(article.querySelector('img, b')).toBeNull();
    expect(article.textContent).toBe('<img src=x onerror=alert(1)><b>bold</b>');
  });

  it('marks a card whose image fails to load as missing; the other cards still work', () => {
    const { article, handlers } = view(createEditorMessage('assistant', '', images));
    const [moved, here] = article.querySelectorAll('.editor-attachment-card');
    fireEvent.error(moved.querySelector('img'));
    expect(moved.className).toBe('editor-attachment-card is-missing');
    expect(moved.getAttribute('aria-label')).toBe('图片不可用');
    expect(moved.disabled).toBe(true);
    expect(moved.textContent).toBe('图片已移动或不存在');
    fireEvent.click(moved);
    expect(handlers.onPreview).not.toHaveBeenCalled();
    fireEvent.click(here);
    expect(handlers.onPreview).toHaveBeenCalledWith(images[1]);
    fireEvent.contextMenu(here);
    expect(handlers.onAttachmentContextMenu).toHaveBeenCalledWith(expect.anything(), images[1]);
  });
});

describe('EditorNotice', () => {
  it('shows a message with its tone, and nothing when empty', () => {
    const { container, rerender } = render(<EditorNotice notice={{ message: '就绪', tone: 'ok' }} />);
    const notice = container.querySelector('.editor-notice');
    expect(notice.dataset.tone).toBe('ok');
    expect(notice.getAttribute('role')).toBe('status');
    rerender(<EditorNotice notice={{ message: '', tone: 'error' }} />);
    expect(container.innerHTML).toBe('');
  });
});
