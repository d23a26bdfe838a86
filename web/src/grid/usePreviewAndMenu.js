import { useCallback, useEffect, useRef, useState } from 'react';
import { toAssetUrl } from '../shared/bridge.js';
import { useBodyClass } from '../shared/hooks.js';
import { placeMenu } from './ContextMenu.jsx';
import { isImage } from './isImage.js';

// The preview and the context menu of the tiles: a click previews a tile, a right click opens its
// menu, Ctrl (or Cmd) with either toggles an image's selection; clicks elsewhere and Escape close
// them again (Escape the drawer last).
export function usePreviewAndMenu({ videos, drawerRef, toggleSelection }) {
  const [preview, setPreview] = useState(null);
  const [menu, setMenu] = useState(null);

  // Handlers read these, so they always see the latest values rather than those of their render.
  const menuRef = useRef(menu);
  const previewRef = useRef(preview);
  menuRef.current = menu;
  previewRef.current = preview;

  useBodyClass('previewing', preview !== null);

  const openPreview = useCallback(
    (record) => {
      setMenu(null);
      const src = toAssetUrl(record.path);
      if (record.mediaType === 'video') {
        videos.stopVideo(record.path);
        setPreview({
          type: 'video',
          src,
          width: Math.max(1, record.width || 16),
          height: Math.max(1, record.height || 9),
        });
      } else {
        setPreview({ type: 'image', src, path: record.path });
      }
    },
    [videos],
  );

  const onTileClick = useCallback(
    (event, record) => {
      if ((event.ctrlKey || event.metaKey) && isImage(record)) {
        event.preventDefault();
        setPreview(null);
        setMenu(null);
        toggleSelection(record);
        return;
      }
      openPreview(record);
    },
    [openPreview, toggleSelection],
  );

  const onTileContextMenu = useCallback(
    (event, record) => {
      event.preventDefault();
      setPreview(null);
      if ((event.ctrlKey || event.metaKey) && isImage(record)) {
        setMenu(null);
        toggleSelection(record);
        return;
      }
      const place = placeMenu(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
      setMenu({ ...place, record });
    },
    [toggleSelection],
  );

  // Window-wide: clicks outside the menu close it, right clicks outside the tiles too, and Escape
  // closes the menu, else the preview, else the drawer.
  useEffect(() => {
    const insideMenu = (target) => target instanceof Element && target.closest('#context-menu');
    const insideTile = (target) => target instanceof Element && target.closest('.image-tile');
    const onClick = (event) => {
      if (menuRef.current && !insideMenu(event.target)) setMenu(null);
    };
    const onContextMenu = (event) => {
      if (menuRef.current && !insideTile(event.target)) setMenu(null);
    };
    const onKeyDown = (event) => {
      if (event.key !== 'Escape') return;
      if (menuRef.current) {
        setMenu(null);
      } else if (previewRef.current) {
        setPreview(null);
      } else if (drawerRef.current?.isOpen()) {
        drawerRef.current.close();
      }
    };
    window.addEventListener('click', onClick);
    window.addEventListener('contextmenu', onContextMenu);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('click', onClick);
      window.removeEventListener('contextmenu', onContextMenu);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [drawerRef]);

  return { preview, setPreview, menu, setMenu, onTileClick, onTileContextMenu };
}
