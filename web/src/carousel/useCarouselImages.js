import { useCallback, useEffect, useState } from 'react';
import { commands } from '../shared/commands.js';
import { logError } from '../shared/errors.js';
import { RANDOM_IMAGE_LIMIT } from './carouselLayout.js';

// The carousel's random library images: asked for once when the view mounts and again on every
// "zelvora:reload" event of the window (the library changed). `answered` turns true once the
// first answer (or its failure) came.
export function useCarouselImages() {
  const [items, setItems] = useState([]);
  const [answered, setAnswered] = useState(false);

  const loadCarouselImages = useCallback(async () => {
    const answer = await commands.listRandomImages({ limit: RANDOM_IMAGE_LIMIT });
    setItems(Array.isArray(answer) ? answer : []);
  }, []);

  useEffect(() => {
    loadCarouselImages()
      .catch((error) => logError(error, 'Failed to load carousel images'))
      .finally(() => setAnswered(true));
    const onReload = () => {
      loadCarouselImages().catch((error) => logError(error, 'Failed to reload carousel images'));
    };
    window.addEventListener('zelvora:reload', onReload);
    return () => window.removeEventListener('zelvora:reload', onReload);
  }, [loadCarouselImages]);

  return { items, answered };
}
