import { useEffect, useState } from 'react';
import { CarouselView } from './carousel/CarouselView.jsx';
import { SettingsView } from './settings/SettingsView.jsx';
import { WaterfallView } from './grid/WaterfallView.jsx';
import { commands } from './shared/commands.js';

function readView() {
  try {
    return new URLSearchParams(window.location.search).get('view') || 'zelvora';
  } catch {
    return 'zelvora';
  }
}

// Asks the window to leave fullscreen on every Escape, whatever the views do with the same press.
function useEscapeLeavesFullscreen(enabled) {
  useEffect(() => {
    if (!enabled) return undefined;
    const onKeyDown = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      commands.setCurrentWindowFullscreen({ fullscreen: false }).catch((error) => {
        console.error('Failed to exit fullscreen', error);
      });
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [enabled]);
}

export function RootView() {
  const [view] = useState(readView);
  useEscapeLeavesFullscreen(view !== 'desktop');

  switch (view) {
    case 'settings':
      return <SettingsView />;
    case 'desktop':
      return <CarouselView desktop />;
    case 'carousel':
      return <CarouselView />;
    default:
      return <WaterfallView />;
  }
}
