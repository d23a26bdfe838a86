import { useCallback, useRef } from 'react';
import { toAssetUrl } from '../shared/bridge.js';
import { friendlyError } from '../shared/errors.js';
import { useStateRef } from '../shared/hooks.js';
import {
  ATTACHMENT_LIMIT,
  clampImageCount,
  createEditorMessage,
  isInlineImageSource,
  toEditorAttachment,
} from './editorModel.js';
import { DEFAULT_ASPECT_RATIO, isKeyError } from './editorOptions.js';

export const KEY_READY_NOTICE_MS = 1600;

export function assetAttachment(path) {
  return toEditorAttachment({ path, dataUrl: toAssetUrl(path) });
}

function copyAttachments(list) {
  return list.map((attachment) => ({ ...attachment }));
}

// The image-edit request: the key check before it, the request with its user message and pending
// placeholder, its answer or failure in the conversation, and the retry of an earlier message.
// One request at a time: `busy` is set from its start until its answer.
export function useEditRequest({ editImage, readImageDataUri, getXaiKeyStatus, session, composer, notice }) {
  const [busy, setBusy, busyRef] = useStateRef(false);
  // true, false or null (not checked since the drawer was last opened).
  const keyStatusRef = useRef(null);
  const { updateMessages, messagesRef } = session;
  const { showNotice, clearNotice } = notice;
  const { setAttachments, setPrompt, setAspectRatio, setResolution, setImageCount } = composer;

  const resetKeyStatus = useCallback(() => {
    keyStatusRef.current = null;
  }, []);

  const checkKeyStatus = useCallback(async () => {
    const status = await getXaiKeyStatus();
    const configured = status?.configured === true;
    keyStatusRef.current = configured;
    if (configured) showNotice('API Key 已就绪', 'ok', KEY_READY_NOTICE_MS);
    else showNotice('请先设置 xAI API Key', 'error');
    return status;
  }, [getXaiKeyStatus, showNotice]);

  const ensureKeyConfigured = useCallback(async () => {
    if (keyStatusRef.current === true) return true;
    try {
      const status = await checkKeyStatus();
      return status?.configured === true;
    } catch (error) {
      showNotice(friendlyError(error, 'API Key 检查失败'), 'error');
      throw error;
    }
  }, [checkKeyStatus, showNotice]);

  const resolveSourceDataUri = useCallback(
    (attachment) => {
      const source = attachment.dataUrl || attachment.dataUri || '';
      return isInlineImageSource(source) ? source : readImageDataUri(attachment.path);
    },
    [readImageDataUri],
  );

  const runEdit = useCallback(
    async (options) => {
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
      setBusy(true);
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
          setBusy(false);
          keyStatusRef.current = false;
          showNotice(friendlyError(error, '生成失败'), 'error');
        } else {
          replacePlaceholder(createEditorMessage('assistant', friendlyError(error, '生成失败'), undefined, { tone: 'error' }));
          setBusy(false);
        }
        throw error;
      }
      replacePlaceholder(createEditorMessage('assistant', '', results));
      setAttachments(results.slice(0, ATTACHMENT_LIMIT));
      setBusy(false);
    },
    [editImage, resolveSourceDataUri, updateMessages, clearNotice, showNotice, setAttachments, setPrompt, setBusy],
  );

  // Sends a user message of the conversation again, with its own options where it has them and
  // the composer's otherwise; the options become the composer's choice.
  const retryMessage = useCallback(
    async (id, chosen) => {
      const message = messagesRef.current.find((entry) => entry.id === id);
      if (!message || message.role !== 'user' || !message.content || message.attachments.length === 0) return;
      const aspect = message.aspectRatio || chosen.aspectRatio;
      const resolution = message.resolution || chosen.resolution;
      const count = clampImageCount(message.imageCount);
      setAspectRatio(aspect);
      setResolution(resolution);
      setImageCount(count);
      if (await ensureKeyConfigured()) {
        await runEdit({
          prompt: message.content,
          attachments: message.attachments,
          aspectRatio: aspect,
          resolution,
          imageCount: count,
          clearComposer: false,
        });
      }
    },
    [messagesRef, ensureKeyConfigured, runEdit, setAspectRatio, setResolution, setImageCount],
  );

  return { busy, busyRef, checkKeyStatus, ensureKeyConfigured, resetKeyStatus, runEdit, retryMessage };
}
