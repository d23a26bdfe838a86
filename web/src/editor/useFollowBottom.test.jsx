import { fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { image, mountDrawer, setUpDrawerTests, tick } from '../test/mountDrawer.jsx';

// The message list following its bottom, through the drawer that uses it.
setUpDrawerTests();

describe('following the bottom of the message list', () => {
  // jsdom lays nothing out: the list's heights come from `layout`, its offset stays as written.
  function stubList(list, layout) {
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, get: () => layout.height },
      clientHeight: { configurable: true, get: () => layout.visible },
      scrollTop: { configurable: true, writable: true, value: 0 },
    });
  }
  const kept = {
    sessionId: 's1',
    messages: [
      { id: '1', role: 'user', content: 'make it blue', attachments: [{ path: '/lib/1.jpg', label: '1.jpg' }] },
      { id: '2', role: 'assistant', content: '', attachments: [{ path: '/out/a.png' }, { path: '/out/b.png' }] },
    ],
  };

  async function openKept(props = {}) {
    const d = await mountDrawer({ session: kept, props });
    await tick(20);
    const list = d.q('.editor-messages');
    const layout = { height: 300, visible: 300 };
    stubList(list, layout);
    // The kept images have grown the list since the scroll that followed the load.
    layout.height = 2000;
    await d.open(image(1));
    // The list follows on the frame after the one that opens the drawer.
    await tick(20);
    const loadImage = (ms = 0) => {
      layout.height += 600;
      list.querySelectorAll('.editor-attachment-card img')[1].dispatchEvent(new Event('load'));
      return tick(ms);
    };
    const scrollTo = (top) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
    return { d, list, layout, loadImage, scrollTo };
  }

  it('shows the newest messages when the drawer opens with a kept conversation', async () => {
    const { list } = await openKept();
    expect(list.scrollTop).toBe(2000);
  });

  it('follows an image that grows the list as it loads, unless the user has scrolled up', async () => {
    const { list, loadImage, scrollTo } = await openKept();
    await loadImage();
    expect(list.scrollTop).toBe(2600);

    scrollTo(2600 - 300 - 81);
    await loadImage();
    expect(list.scrollTop).toBe(2219);

    scrollTo(3200 - 300 - 80);
    await loadImage();
    expect(list.scrollTop).toBe(3800);
  });

  it('keeps following when the list grows and scrolls before the image reports its load', async () => {
    const { list, layout } = await openKept();
    expect(list.scrollTop).toBe(2000);
    // The engine has laid the image out and fires a scroll at the same offset; its load comes next.
    layout.height += 600;
    fireEvent.scroll(list);
    list.querySelectorAll('.editor-attachment-card img')[1].dispatchEvent(new Event('load'));
    expect(list.scrollTop).toBe(2600);
  });

  it('follows the three result images of a request as they arrive and load', async () => {
    const paths = ['/out/r1.png', '/out/r2.png', '/out/r3.png'];
    const { d, list, layout } = await openKept({
      editImage: vi.fn(() => Promise.resolve({ path: paths[0], paths, response: {} })),
    });
    await d.type('again');
    await d.enter();
    layout.height = 2400;
    await tick(20);
    expect(list.scrollTop).toBe(2400);
    const results = [...list.querySelectorAll('.editor-message-assistant')].at(-1).querySelectorAll('img');
    expect(results).toHaveLength(3);
    for (const result of results) {
      layout.height += 500;
      result.dispatchEvent(new Event('load'));
    }
    expect(list.scrollTop).toBe(3900);
  });
});
