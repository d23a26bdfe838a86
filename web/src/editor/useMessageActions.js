import { toggleAttachment } from './editorModel.js';

export const COPIED_MARK_MS = 1100;
export const RETRYING_MARK_MS = 520;

// What a message of the conversation offers: `retry` sends its request again, `copy` puts its text
// into the prompt box and on the clipboard, and `toggleIntoComposer` (a right click on one of its
// images) adds the image to the composer or takes it out. Retry and copy mark the message's button
// for a moment; failures go to `report`. The images stay put while a request runs.
export function useMessageActions({ composer, request, messagesRef, flashFeedback, focusPromptBox, report }) {
  const { busyRef } = request;

  const retry = (id) => {
    flashFeedback(id, 'retrying', RETRYING_MARK_MS);
    request.retryMessage(id, composer).catch((error) => report(error, '重试失败'));
  };

  const copyMessage = async (id) => {
    const message = messagesRef.current.find((entry) => entry.id === id);
    if (!message?.content) return;
    composer.setPrompt(message.content);
    requestAnimationFrame(focusPromptBox);
    await navigator.clipboard.writeText(message.content);
  };
  const copy = (id) => {
    flashFeedback(id, 'copied', COPIED_MARK_MS);
    copyMessage(id).catch((error) => report(error, '复制失败'));
  };

  const toggleIntoComposer = (event, attachment) => {
    event.preventDefault();
    if (busyRef.current) return;
    composer.setAttachments((current) => toggleAttachment(current, attachment));
  };

  return { retry, copy, toggleIntoComposer };
}
