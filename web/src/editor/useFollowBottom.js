import { useCallback, useEffect, useRef } from 'react';

// Within this distance of its bottom the message list keeps following new messages.
export const FOLLOW_BOTTOM_PX = 80;

export function isNearBottom(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_BOTTOM_PX;
}

// Keeps the message list at its bottom while its follow flag is set: after every change of the
// messages, when the drawer opens, and whenever an image inside the list finishes loading, since
// images load lazily and grow the list after the scroll that followed their message. The flag
// starts set; scrolling up away from the bottom clears it and scrolling back near the bottom sets
// it again. A scroll event that comes from the list growing above the view (an image whose load
// event is still to come) is no scroll up and leaves the flag as it was.
export function useFollowBottom(messages, isOpen) {
  const listRef = useRef(null);
  const followRef = useRef(true);
  const lastTopRef = useRef(0);

  const scrollToBottom = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    list.scrollTop = list.scrollHeight;
    if (isNearBottom(list)) list.scrollTop = list.scrollHeight;
    lastTopRef.current = list.scrollTop;
  }, []);

  // Scrolls on the next frame when the list is following; gives the cancel.
  const followInNextFrame = useCallback(() => {
    if (!followRef.current) return undefined;
    const frame = requestAnimationFrame(scrollToBottom);
    return () => cancelAnimationFrame(frame);
  }, [scrollToBottom]);

  const onScroll = useCallback((event) => {
    const list = event.currentTarget;
    if (isNearBottom(list)) followRef.current = true;
    else if (list.scrollTop < lastTopRef.current) followRef.current = false;
    lastTopRef.current = list.scrollTop;
  }, []);

  useEffect(() => followInNextFrame(), [messages, followInNextFrame]);
  useEffect(() => (isOpen ? followInNextFrame() : undefined), [isOpen, followInNextFrame]);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return undefined;
    // A load event does not bubble; the list hears its images' loads in the capture phase.
    const onLoad = (event) => {
      if (followRef.current && event.target instanceof HTMLImageElement) scrollToBottom();
    };
    list.addEventListener('load', onLoad, true);
    return () => list.removeEventListener('load', onLoad, true);
  }, [scrollToBottom]);

  return { listRef, onScroll };
}
