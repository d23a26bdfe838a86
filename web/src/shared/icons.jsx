import {
  ArrowUp,
  BadgeCheck,
  Clipboard,
  Download,
  ExternalLink,
  Folder,
  Paintbrush,
  Plus,
  Puzzle,
  RefreshCw,
  Video,
  X,
} from 'lucide-react';

// The page's icons by the names the views use. Each is drawn with Lucide's default attributes;
// the views' style rules size them.
export const IconSet = Object.freeze({
  Folder,
  PaintBrush: Paintbrush,
  ArrowUp,
  Plus,
  XMark: X,
  ArrowPath: RefreshCw,
  ClipboardDocument: Clipboard,
  Download,
  ArrowTopRight: ExternalLink,
  CheckBadge: BadgeCheck,
  PuzzlePiece: Puzzle,
  VideoCamera: Video,
});
