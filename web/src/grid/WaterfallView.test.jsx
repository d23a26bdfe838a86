import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, failure, held, installBridge } from '../test/standInBridge.js';
import { placeMenu } from './ContextMenu.jsx';
import { WaterfallView } from './WaterfallView.jsx';

// Lets every tile image load, also those that get their turn as the others finish.
function loadAllImages(container) {
  const loaded = new WeakSet();
  for (;;) {
    const next = [...container.querySelectorAll('.image-tile img[src]')].filter((image) => !loaded.has(image));
    if (next.length === 0) return;
    for (const image of next) {
      loaded.add(image);
      fireEvent.load(image);
    }
  }
}

// The drawer is a seam here: record what the grid asks of it.
const drawer = vi.hoisted(() => ({ open: null, close: null, openState: false }));
vi.mock('../editor/EditorDrawer.jsx', async () => {
  const { useImperativeHandle } = await import('react');
  return {
    EditorDrawer({ ref }) {
      useImperativeHandle(ref, () => ({
        open: (...args) => drawer.open(...args),
        close: () => drawer.close(),
        isOpen: () => drawer.openState,
      }));
      return null;
    },
  };
});

// The sentinel's observer: tests decide when it reports.
let observers = [];
class FakeIntersectionObserver {
  constructor(callback, options) {
    this.callback = callback;
    this.options = options;
    this.targets = [];
    observers.push(this);
  }
  observe(target) {
    this.targets.push(target);
  }
  disconnect() {
    this.targets = [];
  }
  report(isIntersecting) {
    this.callback(this.targets.map((target) => ({ target, isIntersecting })));
  }
}

function item(i, extra = {}) {
  return {
    path: `/lib/${i}.jpg`,
    displayPath: `/thumbs/${i}.webp`,
    mediaType: 'image',
    width: 400,
    height: 300,
    modified: 1000 - i,
    size: 1,
    ...extra,
  };
}

function page(from, count, nextCursor) {
  return { items: Array.from({ length: count }, (_, i) => item(from + i)), nextCursor };
}

// A bridge whose list_images calls wait until the test answers them.
function pagingBridge(preferences = { hasGap: false, theme: 'white', minColumnWidth: 280 }) {
  const bridge = installBridge({ get_zelvora_preferences: answer(preferences), list_images: held() });
  return { bridge, listCalls: () => bridge.callsOf('list_images').map((c) => c.args) };
}

// Where the sentinel sits, in viewport coordinates (jsdom lays nothing out).
let sentinelTop = 0;

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

// Settles the n-th list_images call with `outcome` and lets the view take it in.
async function release(bridge, n, outcome) {
  await act(async () => {
    bridge.release('list_images', outcome, n);
  });
  await flush();
}

const tiles = (container) => [...container.querySelectorAll('.image-tile')];
const sentinel = (container) => container.querySelector('#sentinel');

beforeEach(() => {
  observers = [];
  sentinelTop = 0;
  window.IntersectionObserver = FakeIntersectionObserver;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    const top = this.id === 'sentinel' ? sentinelTop : 0;
    return { top, bottom: top + 1, left: 0, right: 0, width: 0, height: 1, x: 0, y: top };
  });
  drawer.open = vi.fn(() => Promise.resolve());
  drawer.close = vi.fn();
  drawer.openState = false;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.className = '';
});

describe('paging', () => {
  it('asks for the first page at once, then follows the cursor until the last page (51 items)', async () => {
    const { bridge, listCalls } = pagingBridge();
    sentinelTop = 5000; // far below: only the observer asks
    const { container } = render(<WaterfallView />);
    expect(listCalls()).toEqual([{ cursor: null, limit: 50 }]);

    await release(bridge, 0, answer(page(0, 50, { modified: 951, path: '/lib/49.jpg' })));
    expect(tiles(container).length).toBeGreaterThan(0);
    expect(sentinel(container).hidden).toBe(false);
    expect(sentinel(container).style.height).toBe('192px'); // a quarter of 768

    await act(async () => observers[0].report(true));
    expect(listCalls()[1]).toEqual({ cursor: { modified: 951, path: '/lib/49.jpg' }, limit: 50 });

    await release(bridge, 1, answer(page(50, 1, null)));
    expect(listCalls()).toHaveLength(2);
    expect(sentinel(container).hidden).toBe(true);

    // The sentinel is hidden for good now; further reports ask nothing.
    await act(async () => observers[0].report(true));
    expect(listCalls()).toHaveLength(2);
  });

  it('shows only the themed shell until the preferences answer, even with a page in hand', async () => {
    const bridge = installBridge({ get_zelvora_preferences: held(), list_images: held() });
    window.localStorage.setItem('zelvora.theme', 'black');
    const { container } = render(<WaterfallView />);
    await release(bridge, 0, answer(page(0, 3, null)));
    expect(container.innerHTML).toBe('<main class="zelvora-shell theme-black"></main>');
    expect(document.documentElement.style.background).toBe('rgb(26, 27, 30)');

    const preferences = { hasGap: true, theme: 'white', minColumnWidth: 300 };
    await act(async () => bridge.release('get_zelvora_preferences', answer(preferences)));
    await flush();
    expect(container.querySelector('main').className).toBe('zelvora-shell zelvora-gap theme-white');
    expect(tiles(container)).toHaveLength(3);
    expect(window.localStorage.getItem('zelvora.theme')).toBe('white');
    expect(document.documentElement.style.background).toBe('rgb(255, 255, 255)');
    window.localStorage.clear();
  });

  it('asks again after a page when the sentinel is still within its margin', async () => {
    const { bridge, listCalls } = pagingBridge();
    sentinelTop = 768 + 1200; // exactly at the edge of the enlarged viewport
    render(<WaterfallView />);
    await release(bridge, 0, answer(page(0, 50, { modified: 1, path: 'a' })));
    expect(listCalls()).toEqual([
      { cursor: null, limit: 50 },
      { cursor: { modified: 1, path: 'a' }, limit: 50 },
    ]);

    sentinelTop = 768 + 1201; // the second page pushed it out: wait for the observer
    await release(bridge, 1, answer(page(50, 50, { modified: 2, path: 'b' })));
    expect(listCalls()).toHaveLength(2);
  });

  it('drops a reload while a request runs, and reloads from the first page otherwise', async () => {
    const { bridge, listCalls } = pagingBridge();
    sentinelTop = 5000;
    const { container } = render(<WaterfallView />);

    await act(async () => bridge.emit('zelvora:reload'));
    expect(listCalls()).toHaveLength(1);

    await release(bridge, 0, answer(page(0, 50, { modified: 9, path: 'x' })));
    expect(tiles(container).length).toBeGreaterThan(0);
    // The first page's images load (their loads would keep their places in the queue until then).
    loadAllImages(container);

    await act(async () => bridge.emit('zelvora:reload'));
    expect(listCalls()[1]).toEqual({ cursor: null, limit: 50 });
    expect(tiles(container)).toHaveLength(0); // emptied before the first page comes back
    expect(sentinel(container).hidden).toBe(true);

    await release(bridge, 1, answer(page(100, 2, null)));
    expect(tiles(container).map((t) => t.querySelector('img').getAttribute('src'))).toEqual([
      'http://asset.test/%2Fthumbs%2F100.webp?w=384',
      'http://asset.test/%2Fthumbs%2F101.webp?w=384',
    ]);
  });

  it('leaves everything as it was after a failed page and asks for the same page next time', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, listCalls } = pagingBridge();
    sentinelTop = 5000;
    const { container } = render(<WaterfallView />);
    await release(bridge, 0, answer(page(0, 50, { modified: 5, path: 'p' })));
    await act(async () => observers[0].report(true));
    await release(bridge, 1, failure('Failed to query cursor images: busy'));
    expect(errors).toHaveBeenCalledWith('Failed to load zelvora page', 'Failed to query cursor images: busy');
    expect(tiles(container).length).toBeGreaterThan(0);
    expect(sentinel(container).hidden).toBe(false);

    await act(async () => observers[0].report(true));
    expect(listCalls()[2]).toEqual({ cursor: { modified: 5, path: 'p' }, limit: 50 });
  });

  it('polls every 2,000 ms while the library is empty, and stops once items arrive', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let answers = [{ items: [], nextCursor: null }, { items: [], nextCursor: null }, page(0, 2, null)];
    const bridge = installBridge({
      get_zelvora_preferences: answer({ hasGap: false, theme: 'white' }),
      list_images: () => answers.shift() ?? page(0, 2, null),
    });
    const { container } = render(<WaterfallView />);
    await flush();
    expect(tiles(container)).toHaveLength(0);
    expect(sentinel(container).hidden).toBe(true);

    for (let tick = 0; tick < 4; tick += 1) {
      await act(async () => vi.advanceTimersByTime(2000));
      await flush();
    }
    const calls = bridge.callsOf('list_images').map((c) => c.args);
    expect(calls).toHaveLength(3);
    expect(calls.every((args) => args.cursor === null && args.limit === 50)).toBe(true);
    expect(tiles(container)).toHaveLength(2);
  });
});

describe('tile images', () => {
  // 1024 by 768: three columns of tiles 257 px high, three rows of them on screen (0 to 770).
  const onScreen = (i) => i < 9;
  const loading = (container) =>
    [...container.querySelectorAll('.image-tile')]
      .map((t, i) => (t.querySelector('img[src]') ? i : -1))
      .filter((i) => i >= 0);
  const tileIndex = (container, image) => tiles(container).indexOf(image.closest('.image-tile'));

  function scrollTo(y) {
    Object.defineProperty(window, 'scrollY', { value: y, configurable: true });
    window.dispatchEvent(new Event('scroll'));
    vi.advanceTimersToNextFrame();
  }

  afterEach(() => {
    Object.defineProperty(window, 'scrollY', { value: 0, configurable: true });
  });

  it('loads the tiles on screen first, six at a time, and at most two on screen while the page scrolls fast', async () => {
    const { bridge } = pagingBridge();
    sentinelTop = 5000;
    const { container } = render(<WaterfallView />);
    await release(bridge, 0, answer(page(0, 50, null)));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'performance'] });

    // The band holds eight rows, but only six images ask for their file, all of them on screen.
    expect(tiles(container).length).toBeGreaterThan(20);
    expect(loading(container)).toHaveLength(6);
    expect(loading(container).every(onScreen)).toBe(true);
    // Their loads end: the rest of the screen comes, then the rows just below it.
    act(() => container.querySelectorAll('.image-tile img[src]').forEach((image) => fireEvent.load(image)));
    expect(loading(container).filter(onScreen)).toHaveLength(9);
    expect(loading(container).length).toBeLessThanOrEqual(12);

    // Scrolling 300 px a frame: at most two start on the way; once at rest, the rest of the screen.
    const before = loading(container).length;
    act(() => container.querySelectorAll('.image-tile img[src]').forEach((image) => fireEvent.load(image)));
    const started = new Set([...container.querySelectorAll('.image-tile img[src]')]);
    act(() => {
      for (const y of [300, 600, 900, 1200]) scrollTo(y);
    });
    const during = [...container.querySelectorAll('.image-tile img[src]')].filter((image) => !started.has(image));
    expect(during.filter((image) => tileIndex(container, image) >= before).length).toBeLessThanOrEqual(2);
    act(() => vi.advanceTimersByTime(600));
    const after = [...container.querySelectorAll('.image-tile img[src]')].filter((image) => !started.has(image));
    expect(after.length).toBeGreaterThan(0);
    expect(after.length).toBeLessThanOrEqual(6);
    // Rows 4 to 7 cover 1,200 to 1,968, the screen after the scroll.
    for (const image of after) expect(Math.floor(tileIndex(container, image) / 3)).toBeGreaterThanOrEqual(4);
  });
});

describe('pointer and keyboard', () => {
  const records = [item(0), item(1), item(2), item(3), item(4, { mediaType: 'video', width: 0, height: 0 })];

  async function renderLibrary() {
    installBridge({
      get_zelvora_preferences: answer({ hasGap: false, theme: 'white', minColumnWidth: 280 }),
      list_images: answer({ items: records, nextCursor: null }),
    });
    const view = render(<WaterfallView />);
    await flush();
    return view;
  }

  const tileOf = (container, i) => tiles(container)[i];
  const selected = (container) =>
    tiles(container)
      .map((t, i) => (t.classList.contains('is-selected') ? i : -1))
      .filter((i) => i >= 0);
  const nextFrame = () => act(async () => new Promise((resolve) => requestAnimationFrame(() => resolve())));

  it('lays tiles out with a 3D translation at whole pixels', async () => {
    const { container } = await renderLibrary();
    const tile = tileOf(container, 1);
    expect(tile.getAttribute('type')).toBe('button');
    expect(tile.style.transform).toBe('translate3d(341px, 0px, 0)');
    expect(tile.style.width).toBe('342px'); // 341.33 to 682.67, rounded at both edges
    expect(tile.style.height).toBe('257px'); // 256.5 rounds up
  });

  it('selects images with Ctrl or Cmd, unselects them, and opens the editor at the third', async () => {
    const { container } = await renderLibrary();
    fireEvent.click(tileOf(container, 0), { ctrlKey: true });
    fireEvent.click(tileOf(container, 1), { metaKey: true });
    expect(selected(container)).toEqual([0, 1]);
    expect(tileOf(container, 0).querySelector('.image-tile-selection-mark')).not.toBeNull();

    fireEvent.click(tileOf(container, 0), { ctrlKey: true });
    expect(selected(container)).toEqual([1]);

    fireEvent.contextMenu(tileOf(container, 2), { ctrlKey: true });
    fireEvent.click(tileOf(container, 3), { ctrlKey: true });
    expect(selected(container)).toEqual([]);
    expect(drawer.open).not.toHaveBeenCalled();
    await nextFrame();
    expect(drawer.open).toHaveBeenCalledTimes(1);
    expect(drawer.open.mock.calls[0][0].map((r) => r.path)).toEqual(['/lib/1.jpg', '/lib/2.jpg', '/lib/3.jpg']);
    expect(container.querySelector('.preview')).toBeNull();
  });

  it('logs a rejected open of the editor', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    drawer.open = vi.fn(() => Promise.reject(new Error('drawer broke')));
    const { container } = await renderLibrary();
    for (const i of [0, 1, 2]) fireEvent.click(tileOf(container, i), { ctrlKey: true });
    await nextFrame();
    await flush();
    expect(errors).toHaveBeenCalledWith('Failed to open editor', expect.any(Error));
  });

  it('opens the file itself in the preview, and a video at 16:9 without dimensions', async () => {
    const { container } = await renderLibrary();
    fireEvent.click(tileOf(container, 0));
    const image = container.querySelector('.preview.image-preview #preview-image');
    expect(image.getAttribute('src')).toBe('http://asset.test/%2Flib%2F0.jpg');
    expect(document.body.classList.contains('previewing')).toBe(true);
    fireEvent.click(image);
    expect(container.querySelector('.preview')).toBeNull();
    expect(document.body.classList.contains('previewing')).toBe(false);

    fireEvent.click(tileOf(container, 4), { ctrlKey: true }); // Ctrl on a video previews it
    const video = container.querySelector('.preview.video-preview #preview-video');
    expect(video.style.getPropertyValue('--video-ratio')).toBe(String(16 / 9));
    expect(video.style.getPropertyValue('--video-aspect')).toBe('16 / 9');
    fireEvent.click(video);
    expect(container.querySelector('#preview-video')).not.toBeNull();
    fireEvent.click(container.querySelector('.video-preview'));
    expect(container.querySelector('.preview')).toBeNull();
  });

  it('opens the menu at the pointer, inside the window, with 编辑 only for images', async () => {
    const { container } = await renderLibrary();
    fireEvent.contextMenu(tileOf(container, 4), { clientX: 2, clientY: 3 });
    let menu = container.querySelector('#context-menu');
    expect([menu.style.left, menu.style.top]).toEqual(['8px', '8px']);
    expect(menu.querySelector('button').disabled).toBe(true);
    expect(menu.textContent).toBe('编辑');

    fireEvent.contextMenu(tileOf(container, 1), { clientX: 1020, clientY: 760 });
    menu = container.querySelector('#context-menu');
    expect([menu.style.left, menu.style.top]).toEqual([`${1024 - 126}px`, `${768 - 48}px`]);
    expect(menu.querySelector('button').disabled).toBe(false);

    fireEvent.click(menu.querySelector('button'));
    expect(container.querySelector('#context-menu')).toBeNull();
    await flush();
    expect(drawer.open).toHaveBeenCalledWith(records[1]);
  });

  it('closes the menu on a click outside it and on a right click outside the tiles', async () => {
    const { container } = await renderLibrary();
    fireEvent.contextMenu(tileOf(container, 0), { clientX: 100, clientY: 100 });
    fireEvent.click(container.querySelector('#context-menu'));
    expect(container.querySelector('#context-menu')).not.toBeNull();
    fireEvent.click(document.body);
    expect(container.querySelector('#context-menu')).toBeNull();

    fireEvent.contextMenu(tileOf(container, 0), { clientX: 100, clientY: 100 });
    const outside = fireEvent.contextMenu(container.querySelector('.masonry'));
    expect(outside).toBe(true); // the browser's own menu is left alone outside tiles
    expect(container.querySelector('#context-menu')).toBeNull();
  });

  it('closes menu, then preview, then drawer, one per Escape', async () => {
    const { container } = await renderLibrary();
    fireEvent.click(tileOf(container, 0));
    fireEvent.contextMenu(tileOf(container, 1), { clientX: 10, clientY: 10 });
    // The right click closed the preview; open it again under the menu.
    expect(container.querySelector('.preview')).toBeNull();
    fireEvent.click(tileOf(container, 0));
    fireEvent.contextMenu(tileOf(container, 1), { clientX: 10, clientY: 10 });
    drawer.openState = true;
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(container.querySelector('#context-menu')).toBeNull();

    fireEvent.click(tileOf(container, 0));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(container.querySelector('.preview')).toBeNull();
    expect(drawer.close).not.toHaveBeenCalled();

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(drawer.close).toHaveBeenCalledTimes(1);
  });

  it('cancels drags inside the view', async () => {
    const { container } = await renderLibrary();
    expect(fireEvent.dragStart(tileOf(container, 0))).toBe(false);
  });
});

describe('placeMenu', () => {
  it.each([
    [100, 100, 1024, 768, { left: 100, top: 100 }],
    [1024, 768, 1024, 768, { left: 898, top: 720 }],
    [0, 0, 1024, 768, { left: 8, top: 8 }],
    [50, 50, 100, 40, { left: 8, top: 8 }], // a tiny window keeps the left and top margins
  ])('pointer %d,%d in %dx%d', (x, y, w, h, expected) => {
    expect(placeMenu(x, y, w, h)).toEqual(expected);
  });
});
