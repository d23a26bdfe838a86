import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import './grid.css';
import { EditorDrawer } from '../editor/EditorDrawer.jsx';
import { toAssetUrl } from '../shared/bridge.js';
import { commands } from '../shared/commands.js';
import { logError } from '../shared/errors.js';
import { sayFirstScreenDrawn } from '../shared/firstScreen.js';
import { joinClasses } from '../shared/format.js';
import { useScrollViewport } from '../shared/hooks.js';
import { useGridPreferences } from '../shared/preferences.js';
import { ContextMenu } from './ContextMenu.jsx';
import { PreviewOverlay } from './PreviewOverlay.jsx';
import { WaterfallTiles } from './WaterfallTiles.jsx';
import { useGridPaging } from './useGridPaging.js';
import { useWaterfallLayout } from './useWaterfallLayout.js';
import { usePagingSentinel } from './usePagingSentinel.js';
import { usePreviewAndMenu } from './usePreviewAndMenu.js';
import { useTileSelection } from './useTileSelection.js';
import { createTileLoadQueue } from './tileLoadQueue.js';
import { createVideoRegistry } from './videoRegistry.js';

export function WaterfallView() {
  const { storedTheme, preferences } = useGridPreferences();
  const { viewport, isResizing } = useScrollViewport();

  const { items, lastPage, requestNextPage } = useGridPaging();
  const drawerRef = useRef(null);
  const [videos] = useState(createVideoRegistry);

  useEffect(() => () => videos.stopAll(), [videos]);

  const [loads] = useState(createTileLoadQueue);
  useEffect(() => () => loads.close(), [loads]);
  // Before the tiles' own effects of the same frame, so that they are queued against this view.
  useLayoutEffect(() => {
    loads.setViewport(viewport.scrollY, viewport.height);
  }, [loads, viewport.scrollY, viewport.height]);

  const ready = preferences !== null;
  const firstPageCame = items.length > 0 || lastPage;
  useEffect(() => {
    if (ready && firstPageCame) sayFirstScreenDrawn();
  }, [ready, firstPageCame]);

  const sentinelRef = usePagingSentinel({ ready, items, lastPage, requestNextPage });

  const openEditor = useCallback((records) => {
    const drawer = drawerRef.current;
    if (!drawer) return;
    Promise.resolve()
      .then(() => drawer.open(records))
      .catch((error) => logError(error, 'Failed to open editor'));
  }, []);

  const { selectedPaths, replaceSelection, toggleSelection } = useTileSelection(openEditor);
  const { preview, setPreview, menu, setMenu, onTileClick, onTileContextMenu } = usePreviewAndMenu({
    videos,
    drawerRef,
    toggleSelection,
  });

  const { boxes, sectionHeight, blocks } = useWaterfallLayout(items, viewport, preferences);

  const drawerProps = useMemo(
    () => ({
      readImageDataUri: (path) => commands.readImageDataUri({ path }),
      getXaiKeyStatus: () => commands.getXaiKeyStatus(),
      pickReferenceImages: () => commands.pickXaiReferenceImages(),
      editImage: (request) => commands.editImageWithXai(request),
      onPreviewAttachment: (attachment) =>
        setPreview({
          type: 'image',
          src: attachment.dataUrl || toAssetUrl(attachment.path),
          path: attachment.path,
        }),
      onToggle: (open) => {
        // Set here, in the frame the drawer opens in, not through useBodyClass: its effect would
        // come a frame after the drawer when the drawer opens from a full selection.
        document.body.classList.toggle('editing', Boolean(open));
        if (open) replaceSelection([]);
      },
      onError: (error, context) => logError(error, context),
    }),
    [replaceSelection, setPreview],
  );

  const closePreview = useCallback(() => setPreview(null), [setPreview]);
  // The drawer's element stays the same across scroll frames, so scrolling never renders it again.
  const previewOpen = preview !== null;
  const drawer = useMemo(
    () => <EditorDrawer ref={drawerRef} {...drawerProps} previewOpen={previewOpen} />,
    [drawerProps, previewOpen],
  );

  if (!ready) {
    return <main className={joinClasses('zelvora-shell', `theme-${storedTheme}`)} />;
  }

  const sentinelHidden = lastPage || items.length === 0;
  const sentinelHeight = Math.max(1, Math.min(240, 0.25 * viewport.height));

  return (
    <main
      className={joinClasses(
        'zelvora-shell',
        preferences.hasGap === true ? 'zelvora-gap' : 'zelvora-flush',
        isResizing && 'is-window-resizing',
        preferences.theme === 'black' ? 'theme-black' : 'theme-white',
      )}
      onDragStart={(event) => {
        if (!(event.target instanceof Element && event.target.closest('#editor-drawer'))) event.preventDefault();
      }}
    >
      <section className="masonry" style={{ height: `${sectionHeight}px` }}>
        <WaterfallTiles
          blocks={blocks}
          items={items}
          boxes={boxes}
          selectedPaths={selectedPaths}
          onTileClick={onTileClick}
          onTileContextMenu={onTileContextMenu}
          videos={videos}
          loads={loads}
        />
      </section>
      <div
        id="sentinel"
        ref={sentinelRef}
        aria-hidden="true"
        hidden={sentinelHidden}
        style={sentinelHidden ? undefined : { height: `${sentinelHeight}px` }}
      />
      <PreviewOverlay preview={preview} onClose={closePreview} />
      <ContextMenu
        menu={menu}
        onEdit={(record) => {
          setMenu(null);
          openEditor(record);
          replaceSelection([]);
        }}
      />
      {drawer}
    </main>
  );
}
