import { act, cleanup, configure, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, failure, held, installBridge } from '../test/standInBridge.js';
import { CarouselView } from './CarouselView.jsx';

// Rendering the whole view is slow on a busy machine; give waits and tests room.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20000 });

// jsdom's window is 1024 by 768: gapless at 280 px that is 3 columns of ceil(1024 / 3) = 342 px.
const W = 342;
const record = (i) => ({
  path: `/lib/img-${i}.jpg`,
  displayPath: `/thumbs/img-${i}.webp`,
  mediaType: 'image',
  width: 100,
  height: 100 + i,
  modified: 1700000000 + i,
  size: 1000,
});
const RECORDS = Array.from({ length: 9 }, (_, i) => record(i));

let frames;
let nextFrame;
let now;

function runFrame(t) {
  now = t;
  const pending = [...frames.values()];
  frames.clear();
  act(() => pending.forEach((callback) => callback(t)));
}

beforeEach(() => {
  window.localStorage.clear();
  frames = new Map();
  nextFrame = 1;
  now = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => {
    frames.delete(id);
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__ZELVORA__;
  document.body.className = '';
});

async function mount({ desktop = false, preferences = { hasGap: false, theme: 'black', minColumnWidth: 280 }, images = RECORDS } = {}) {
  const bridge = installBridge({
    get_zelvora_preferences: answer(preferences),
    list_random_images: answer(images),
  });
  const view = render(<CarouselView desktop={desktop} />);
  // Ready once the columns show and, when there are images, their tiles.
  await waitFor(() => {
    expect(view.container.querySelectorAll('.carousel-column').length).toBeGreaterThan(0);
    if (images.length > 0) expect(view.container.querySelector('.carousel-tile')).not.toBeNull();
  });
  return { bridge, ...view };
}

const tracks = (container) => [...container.querySelectorAll('.carousel-track')];
const offsetOf = (track) => -Number(/translate3d\(0, (-?[\d.e+-]+)px, 0\)/.exec(track.style.transform)[1]);
const cycleHeightOf = (container, i) => {
  const tiles = container.querySelectorAll('.carousel-column')[i].querySelector('.carousel-cycle').children;
  return [...tiles].reduce((sum, tile) => sum + parseFloat(tile.style.height), 0);
};

describe('waiting for the preferences', () => {
  it.each([
    [false, 'black', 'zelvora-shell carousel-shell theme-black', ['carouseling']],
    [true, 'white', 'zelvora-shell carousel-shell desktop-background-shell theme-white', ['carouseling', 'desktop-backgrounding']],
  ])('desktop=%s shows only the themed main element', (desktop, stored, classes, bodyClasses) => {
    window.localStorage.setItem('zelvora.theme', stored);
    installBridge({ list_random_images: answer(RECORDS) });
    const { container, unmount } = render(<CarouselView desktop={desktop} />);
    expect(container.innerHTML).toBe(`<main class="${classes}"></main>`);
    expect([...document.body.classList]).toEqual(bodyClasses);
    unmount();
    expect([...document.body.classList]).toEqual([]);
  });

  it('logs a failed preference request and stays empty', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    installBridge({ get_zelvora_preferences: failure('Failed to open database: x'), list_random_images: answer(RECORDS) });
    const { container } = render(<CarouselView />);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Failed to load zelvora preferences', 'Failed to open database: x'));
    expect(container.querySelector('.carousel-columns')).toBeNull();
  });
});

describe('columns', () => {
  it('asks for 360 random images and lays out three columns of whole pixels', async () => {
    const { bridge, container } = await mount();
    expect(bridge.callsOf('list_random_images')).toEqual([{ name: 'list_random_images', args: { limit: 360 } }]);
    const main = container.querySelector('main');
    expect(main.className).toBe('zelvora-shell carousel-shell zelvora-flush theme-black');
    expect(main.style.getPropertyValue('--carousel-gap')).toBe('0px');
    const columns = [...container.querySelectorAll('.carousel-column')];
    expect(columns.map((column) => column.style.width)).toEqual([`${W}px`, `${W}px`, `${W}px`]);
    for (const column of columns) {
      const cycles = column.querySelectorAll('.carousel-track > .carousel-cycle');
      expect(cycles).toHaveLength(3);
      expect(cycles[0].innerHTML).toBe(cycles[2].innerHTML);
      expect(cycles[0].querySelector('.image-tile.carousel-tile img').getAttribute('src')).toContain(
        encodeURIComponent('/thumbs/'),
      );
    }
  });

  it('starts every column at the top of its second copy', async () => {
    const { container } = await mount();
    tracks(container).forEach((track, i) => {
      expect(offsetOf(track)).toBe(cycleHeightOf(container, i));
    });
  });

  it('sets the gap property and class with a gap', async () => {
    const { container } = await mount({ preferences: { hasGap: true, theme: 'white', minColumnWidth: 280 } });
    const main = container.querySelector('main');
    expect(main.className).toBe('zelvora-shell carousel-shell zelvora-gap theme-white');
    expect(main.style.getPropertyValue('--carousel-gap')).toBe('12px');
  });

  it('renders empty, still columns when the library has no images', async () => {
    const { container } = await mount({ images: [] });
    expect(container.querySelectorAll('.carousel-column')).toHaveLength(3);
    expect(container.querySelectorAll('.carousel-tile')).toHaveLength(0);
    runFrame(1016);
    expect(tracks(container).map((track) => track.style.transform)).toEqual(['', '', '']);
  });

  it('reloads the images on zelvora:reload and logs a failed reload', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBridge({
      get_zelvora_preferences: answer({ hasGap: false, theme: 'white', minColumnWidth: 280 }),
      list_random_images: answer(RECORDS),
    });
    const { container } = render(<CarouselView />);
    await waitFor(() => expect(container.querySelectorAll('.carousel-tile').length).toBeGreaterThan(0));
    bridge.setAnswer('list_random_images', answer([record(50)]));
    await act(async () => bridge.emit('zelvora:reload'));
    await waitFor(() =>
      expect(new Set([...container.querySelectorAll('.carousel-tile img')].map((img) => img.getAttribute('src')))).toEqual(
        new Set([`http://asset.test/${encodeURIComponent('/thumbs/img-50.webp')}?w=384`]),
      ),
    );
    bridge.setAnswer('list_random_images', failure('Failed to query random images: busy'));
    await act(async () => bridge.emit('zelvora:reload'));
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith('Failed to reload carousel images', 'Failed to query random images: busy'),
    );
    expect(bridge.callsOf('list_random_images')).toHaveLength(3);
    expect(container.querySelectorAll('.carousel-tile').length).toBeGreaterThan(0);
  });
});

describe('motion', () => {
  it('drifts even columns up and odd columns down at their speeds, with the frame step capped', async () => {
    const { container } = await mount();
    const start = tracks(container).map(offsetOf);
    runFrame(1000);
    runFrame(1500); // 0.5 s late: counts as 0.05 s
    const after = tracks(container).map(offsetOf);
    expect(after[0] - start[0]).toBeCloseTo(19.36 * 0.05, 6);
    expect(after[1] - start[1]).toBeCloseTo(-24.64 * 0.05, 6);
    expect(after[2] - start[2]).toBeCloseTo(19.36 * 0.05, 6);
  });

  it('moves nothing while the window is being resized', async () => {
    const { container } = await mount();
    const start = tracks(container).map(offsetOf);
    act(() => window.dispatchEvent(new Event('resize')));
    runFrame(1000);
    runFrame(1016);
    runFrame(1032);
    expect(tracks(container).map(offsetOf)).toEqual(start);
  });

  it('nudges one column with the wheel and pauses it for 1,400 ms', async () => {
    const { container } = await mount();
    const columns = container.querySelectorAll('.carousel-column');
    const start = tracks(container).map(offsetOf);
    const wheel = new WheelEvent('wheel', { deltaY: 3, deltaMode: 1, cancelable: true, bubbles: true });
    columns[0].dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(offsetOf(tracks(container)[0])).toBeCloseTo(start[0] + 31.2, 6);

    runFrame(1000);
    runFrame(2000);
    runFrame(2016);
    expect(offsetOf(tracks(container)[0])).toBeCloseTo(start[0] + 31.2, 6);
    expect(offsetOf(tracks(container)[1])).toBeLessThan(start[1]);
    runFrame(2400);
    runFrame(2416);
    expect(offsetOf(tracks(container)[0])).toBeGreaterThan(start[0] + 31.2);
  });
});

describe('preview', () => {
  it('opens the library file, not its thumbnail, and closes on Escape or a click', async () => {
    const { container } = await mount();
    fireEvent.click(container.querySelector('.carousel-tile'));
    const image = container.querySelector('.preview.image-preview figure #preview-image');
    expect(image.getAttribute('src')).toBe(`http://asset.test/${encodeURIComponent(RECORDS[0].path)}`);
    expect(document.body.classList.contains('previewing')).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(container.querySelector('.preview')).toBeNull();
    expect(document.body.classList.contains('previewing')).toBe(false);
    fireEvent.click(container.querySelector('.carousel-tile'));
    fireEvent.click(container.querySelector('#preview-image'));
    expect(container.querySelector('.preview')).toBeNull();
  });

  it('cancels drags and the context menu in the carousel window', async () => {
    const { container } = await mount();
    const tile = container.querySelector('.carousel-tile');
    expect(fireEvent.contextMenu(tile)).toBe(false);
    expect(fireEvent.dragStart(tile)).toBe(false);
  });
});

describe('desktop form', () => {
  it('takes no input of any kind', async () => {
    const { container } = await mount({ desktop: true });
    expect(container.querySelector('main').className).toBe(
      'zelvora-shell carousel-shell desktop-background-shell zelvora-flush theme-black',
    );
    expect(container.querySelector('button')).toBeNull();
    const tile = container.querySelector('.carousel-tile');
    fireEvent.click(tile);
    expect(container.querySelector('.preview')).toBeNull();
    expect(document.body.classList.contains('previewing')).toBe(false);
    expect(fireEvent.contextMenu(tile)).toBe(true);
    expect(fireEvent.dragStart(tile)).toBe(true);

    const before = offsetOf(tracks(container)[0]);
    const wheel = new WheelEvent('wheel', { deltaY: 3, deltaMode: 1, cancelable: true, bubbles: true });
    container.querySelector('.carousel-column').dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
    expect(offsetOf(tracks(container)[0])).toBe(before);
  });

  it('still drifts', async () => {
    const { container } = await mount({ desktop: true });
    const start = tracks(container).map(offsetOf);
    runFrame(1000);
    runFrame(1016);
    expect(offsetOf(tracks(container)[0])).toBeGreaterThan(start[0]);
    expect(offsetOf(tracks(container)[1])).toBeLessThan(start[1]);
  });
});

describe('overlapping loads', () => {
  it('lets the reply that arrives last win', async () => {
    const bridge = installBridge({
      get_zelvora_preferences: answer({ hasGap: false, theme: 'white', minColumnWidth: 280 }),
      list_random_images: held(),
    });
    const { container } = render(<CarouselView />);
    await act(async () => bridge.emit('zelvora:reload'));
    await act(async () => bridge.release('list_random_images', answer([record(2)]), 1));
    await act(async () => bridge.release('list_random_images', answer([record(1)]), 0));
    await waitFor(() =>
      expect(container.querySelector('.carousel-tile img').getAttribute('src')).toContain('img-1.webp'),
    );
  });
});
