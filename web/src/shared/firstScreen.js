// Tells the shell, once per page, that the view has drawn its first screen: a window the shell
// keeps off screen until then comes on screen drawn, never empty. Said after the frame that holds
// the view's first content (a frame, then a task after it). Without a shell that listens, nothing.
let said = false;

export function sayFirstScreenDrawn() {
  if (said || typeof window === 'undefined') return;
  said = true;
  const bridge = window.__ZELVORA__;
  if (!bridge || typeof bridge.firstScreenDrawn !== 'function') return;
  const say = () => setTimeout(() => bridge.firstScreenDrawn(), 0);
  if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(say);
  else say();
}

// The same once the first image on screen has loaded and been decoded (or failed), or after
// `waitMs`: for a
// view whose first screen is nothing but images, which is one flat colour until one has come.
export function sayFirstScreenDrawnAfterFirstImage(waitMs) {
  if (said || typeof document === 'undefined') return;
  let timer = null;
  const done = () => {
    document.removeEventListener('load', onImage, true);
    document.removeEventListener('error', onImage, true);
    clearTimeout(timer);
    sayFirstScreenDrawn();
  };
  // Said once the image is decoded too, so that the frame after it shows the image. An image
  // beside the viewport (the carousel's columns run beyond it) leaves the screen as it was.
  function onImage(event) {
    const image = event.target;
    if (!(image instanceof HTMLImageElement) || !onScreen(image)) return;
    if (event.type === 'load' && typeof image.decode === 'function') image.decode().then(done, done);
    else done();
  }
  document.addEventListener('load', onImage, true);
  document.addEventListener('error', onImage, true);
  timer = setTimeout(done, waitMs);
}

function onScreen(element) {
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) return true;  // not laid out (as in tests): counted
  return box.bottom > 0 && box.right > 0 && box.top < window.innerHeight && box.left < window.innerWidth;
}

// For the tests: the next page load says it again.
export function resetFirstScreenForTests() {
  said = false;
}
