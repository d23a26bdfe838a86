import { useEffect, useState } from 'react';
import { toAssetUrl } from '../shared/bridge.js';
import { useBodyClass } from '../shared/hooks.js';

// The full-size preview of a clicked tile, closed by a click on it or by Escape. The desktop
// background form has none: no key is handled there.
export function useCarouselPreview(desktopBackground) {
  const [preview, setPreview] = useState(null);

  useBodyClass('previewing', !desktopBackground && preview !== null);

  useEffect(() => {
    if (desktopBackground) return undefined;
    const onKeyDown = (event) => {
      if (event.key === 'Escape') setPreview(null);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [desktopBackground]);

  const openPreview = (record) => {
    setPreview({ type: 'image', src: toAssetUrl(record.path), path: record.path });
  };
  const closePreview = () => setPreview(null);
  return { preview, openPreview, closePreview };
}
