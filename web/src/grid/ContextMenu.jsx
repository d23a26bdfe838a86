import { IconSet } from '../shared/icons.jsx';
import { isImage } from './isImage.js';

const MENU_WIDTH = 118;
const MENU_HEIGHT = 40;
const MENU_EDGE = 8;

const EditIcon = IconSet.PaintBrush;

// Where the context menu goes for a pointer position: at the pointer, but kept inside the window.
export function placeMenu(x, y, windowWidth, windowHeight) {
  return {
    left: Math.max(MENU_EDGE, Math.min(x, windowWidth - MENU_WIDTH - MENU_EDGE)),
    top: Math.max(MENU_EDGE, Math.min(y, windowHeight - MENU_HEIGHT - MENU_EDGE)),
  };
}

// A tile's context menu at its placed position (nothing when `menu` is null); its one entry hands
// the menu's record to `onEdit`, for images only.
export function ContextMenu({ menu, onEdit }) {
  return menu ? (
    <div id="context-menu" className="context-menu" style={{ left: `${menu.left}px`, top: `${menu.top}px` }}>
      <button type="button" disabled={!isImage(menu.record)} onClick={() => onEdit(menu.record)}>
        <EditIcon />
        <span>编辑</span>
      </button>
    </div>
  ) : null;
}
