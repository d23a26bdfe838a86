import { useEffect, useRef, useState } from 'react';
import { toAssetUrl } from '../shared/bridge.js';
import { joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { MediaPlaceholder } from '../shared/media.jsx';
import { releaseVideo, seekPosterFrame } from './videoRegistry.js';

const VideoMark = IconSet.VideoCamera;

// A silent looping video in a grid tile: rests on an early frame, plays once the pointer enters.
export function VideoTile({ record, onPlay, onRemove }) {
  const path = record.path;
  const videoRef = useRef(null);
  const [failure, setFailure] = useState({ path, failed: false });
  const failed = failure.path === path && failure.failed;

  useEffect(() => () => onRemove(path), [path, onRemove]);
  useEffect(() => {
    const video = videoRef.current;
    return () => releaseVideo(video);
  }, []);

  const setFailed = (value) =>
    setFailure((prev) => (prev.path === path && prev.failed === value ? prev : { path, failed: value }));

  return (
    <>
      <video
        ref={videoRef}
        className={joinClasses('tile-media', failed && 'is-error')}
        src={toAssetUrl(path)}
        muted
        loop
        playsInline
        controls={false}
        preload="metadata"
        draggable={false}
        onLoadedMetadata={(event) => seekPosterFrame(event.currentTarget)}
        onLoadedData={() => setFailed(false)}
        onSeeked={() => setFailed(false)}
        onError={() => setFailed(true)}
      />
      {failed ? <MediaPlaceholder path={path} /> : null}
      <span className="video-tile-hover-target" onPointerEnter={() => onPlay(path, videoRef.current)}>
        <span className="image-tile-badge video-tile-kind-mark">
          <VideoMark />
        </span>
      </span>
    </>
  );
}
