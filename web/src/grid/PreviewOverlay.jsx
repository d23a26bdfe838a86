import { PreviewImage } from '../shared/media.jsx';

// The full-window preview of one file. An image preview closes on any click; a video preview only
// on a click beside the video, so its controls stay usable.
export function PreviewOverlay({ preview, onClose }) {
  if (!preview) return null;
  if (preview.type === 'video') {
    const style = {
      '--video-ratio': String(preview.width / preview.height),
      '--video-aspect': `${preview.width} / ${preview.height}`,
    };
    return (
      <div
        className="preview video-preview"
        onClick={(event) => {
          if (event.target === event.currentTarget) onClose();
        }}
      >
        <video id="preview-video" src={preview.src} controls autoPlay loop draggable={false} style={style} />
      </div>
    );
  }
  return (
    <div className="preview image-preview" onClick={() => onClose()}>
      <figure>
        <PreviewImage src={preview.src} path={preview.path} />
      </figure>
    </div>
  );
}
