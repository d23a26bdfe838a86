import { trimText } from '../shared/format.js';
import { fromReferenceImages, mergeAttachments } from './editorModel.js';

// What the composer's controls do: `send` sends the prompt with the composer's images and options
// (nothing while the drawer is closed, a request runs, or the prompt or the images are missing),
// once a key is stored; `addReferenceImages` merges picked images into the composer; and
// `onPromptKeyDown` sends on Enter and closes the drawer on Escape, unless a preview lies over it.
// Failures go to `report`.
export function useComposerActions({ composer, request, openRef, pickReferenceImages, previewOpen, close, report }) {
  const { busyRef } = request;

  const submitPrompt = async () => {
    const text = trimText(composer.prompt);
    const { attachments, aspectRatio, resolution, imageCount } = composer;
    if (!openRef.current || busyRef.current || !text || attachments.length === 0) return;
    if (await request.ensureKeyConfigured()) {
      await request.runEdit({ prompt: text, attachments, aspectRatio, resolution, imageCount, clearComposer: true });
    }
  };
  const send = () => {
    submitPrompt().catch((error) => report(error, '生成失败'));
  };

  const addReferenceImages = async () => {
    if (busyRef.current) return;
    try {
      const picked = fromReferenceImages(await pickReferenceImages());
      if (picked.length > 0) composer.setAttachments((current) => mergeAttachments([...current, ...picked]));
    } catch (error) {
      report(error, '添加参考图失败');
    }
  };

  const onPromptKeyDown = (event) => {
    if (event.key === 'Escape') {
      if (previewOpen) return;
      event.stopPropagation();
      close();
    } else if (event.key === 'Enter' && !event.shiftKey) {
      // An Enter that confirms an input method's composition belongs to the input method.
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      send();
    }
  };

  return { send, addReferenceImages, onPromptKeyDown };
}
