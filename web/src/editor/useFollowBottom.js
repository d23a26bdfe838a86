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

// Keeps the message list at its bottom after every change of the messages while its follow flag
// is set (it starts set; scrolling sets it to whether the list is near its bottom).
export function useFollowBottom(messages) {
  const listRef = useRef(null);
  const followRef = useRef(true);

  const onScroll = useCallback((event) => {
    followRef.current = isNearBottom(event.currentTarget);
  }, []);

  useEffect(() => followInNextFrame(listRef, followRef), [messages]);

  return { listRef, onScroll };
}
