import { useCallback, useState } from 'react';
import { DEFAULT_ASPECT_RATIO } from './editorOptions.js';

// What the composer holds for the next request: the chosen options, the prompt text and the
// reference images. `reset` puts everything back to its first value, with `attachments` as the
// images.
export function useComposer() {
  const [aspectRatio, setAspectRatio] = useState(DEFAULT_ASPECT_RATIO);
  const [resolution, setResolution] = useState(null);
  const [imageCount, setImageCount] = useState(1);
  const [prompt, setPrompt] = useState('');
  const [attachments, setAttachments] = useState([]);

  const reset = useCallback((next = []) => {
    setAspectRatio(DEFAULT_ASPECT_RATIO);
    setResolution(null);
    setImageCount(1);
    setPrompt('');
    setAttachments(next);
  }, []);

  return {
    aspectRatio,
    setAspectRatio,
    resolution,
    setResolution,
    imageCount,
    setImageCount,
    prompt,
    setPrompt,
    attachments,
    setAttachments,
    reset,
  };
}
