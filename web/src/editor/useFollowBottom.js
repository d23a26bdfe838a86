import { useCallback, useEffect, useRef } from 'react';

// Within this distance of its bottom the message list keeps following new messages.
export const FOLLOW_BOTTOM_PX = 80;

export function isNearBottom(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_BOTTOM_PX;
}

function scrollToBottom(list) {
  list.scrollTop = list.scrollHeight;
  if (isNearBottom(list)) list.scrollTop = list.scrollHeight;
}

// Scrolls the list to its bottom on the next frame, when it is following; gives the cancel.
function followInNextFrame(listRef, followRef) {
  if (!followRef.current) return undefined;
  const frame = requestAnimationFrame(() => {
    if (listRef.current) scrollToBottom(listRef.current);
  });
  return () => cancelAnimationFrame(frame);
}

// Keeps the message list at its bottom while its follow flag is set (it starts set; scrolling
// sets it to whether the list is near its bottom): after every change of the messages, when the
// drawer opens, and whenever an image inside the list finishes loading, since images load lazily
// and grow the list after the scroll that followed their message.
export function useFollowBottom(messages, isOpen) {
  const listRef = useRef(null);
  const followRef = useRef(true);

  const onScroll = useCallback((event) => {
    followRef.current = isNearBottom(event.currentTarget);
  }, []);

  useEffect(() => followInNextFrame(listRef, followRef), [messages]);
  useEffect(() => (isOpen ? followInNextFrame(listRef, followRef) : undefined), [isOpen]);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return undefined;
    // A load event does not bubble; the list hears its images' loads in the capture phase.
    const onLoad = (event) => {
      if (followRef.current && event.target instanceof HTMLImageElement) scrollToBottom(list);
    };
    list.addEventListener('load', onLoad, true);
    return () => list.removeEventListener('load', onLoad, true);
  }, []);

  return { listRef, onScroll };
}
