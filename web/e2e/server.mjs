// A small static server on 127.0.0.1 for the end-to-end tests and benchmarks: the built page (with
// the same kind of content security policy the program sends), and an asset route standing in for
// the shell's asset server. Asset paths are made up by the stand-in library: an image path names
// its size ("...-640x480.jpg") and is answered with a generated SVG of that size; a path ending in
// ".webm" is answered with the fixture video (with range requests); a path containing "missing"
// gives 404.
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.webm': 'video/webm',
};

function hashSource(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// The policy of the page, with hash sources for the bundle and for the inline theme script.
function pagePolicy(distDir, html) {
  const hashes = [];
  const assets = join(distDir, 'assets');
  if (existsSync(assets)) {
    for (const name of readdirSync(assets).sort()) {
      if (name.endsWith('.js')) hashes.push(hashSource(readFileSync(join(assets, name), 'utf8')));
    }
  }
  for (const match of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) hashes.push(hashSource(match[1]));
  return [
    "default-src 'self'",
    "connect-src 'self'",
    "img-src 'self' data: blob:",
    "media-src 'self'",
    "font-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `script-src 'self' ${hashes.join(' ')}`,
  ].join('; ');
}

function hue(text) {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

function svgFor(path) {
  const match = /-(\d+)x(\d+)\.[a-z0-9]+$/i.exec(path);
  const width = match ? Number(match[1]) : 400;
  const height = match ? Number(match[2]) : 300;
  const label = path.split('/').pop().replace(/-\d+x\d+\.[a-z0-9]+$/i, '');
  const size = Math.max(12, Math.round(Math.min(width, height) / 6));
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
<rect width="100%" height="100%" fill="hsl(${hue(path)} 55% 62%)"/>
<text x="50%" y="50%" font-family="sans-serif" font-size="${size}" fill="#fff" text-anchor="middle" dominant-baseline="middle">${label}</text>
</svg>`;
}

function sendFile(req, res, file, type, extraHeaders = {}) {
  const length = statSync(file).size;
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
  const headers = { 'content-type': type, 'accept-ranges': 'bytes', ...extraHeaders };
  if (range) {
    const start = range[1] === '' ? length - Number(range[2]) : Number(range[1]);
    const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), length - 1) : length - 1;
    if (start >= length || start > end) {
      res.writeHead(416, { ...headers, 'content-range': `bytes */${length}` });
      res.end();
      return;
    }
    res.writeHead(206, { ...headers, 'content-range': `bytes ${start}-${end}/${length}`, 'content-length': end - start + 1 });
    createReadStream(file, { start, end }).pipe(res);
    return;
  }
  res.writeHead(200, { ...headers, 'content-length': length });
  createReadStream(file).pipe(res);
}

function fixtureImage(imageDir, path) {
  const match = /-(\d+x\d+)\.[a-z0-9]+$/i.exec(path);
  if (!imageDir || !match) return null;
  const file = join(imageDir, `${match[1]}-${hue(path) % 6}.jpg`);
  return existsSync(file) ? file : null;
}

export function startServer({ distDir, sourceDir = null, videoFile = null, imageDir = null, routes = {} }) {
  const dist = resolve(distDir);
  const assetHits = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(url.pathname);
    if (routes[pathname]) {
      routes[pathname](req, res);
      return;
    }
    if (sourceDir && pathname === '/bench.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>bench</title>');
      return;
    }
    if (url.pathname.startsWith('/asset/')) {
      const path = decodeURIComponent(url.pathname.slice('/asset/'.length));
      assetHits.push(path);
      if (path.includes('missing')) {
        res.writeHead(404);
        res.end();
      } else if (path.endsWith('.webm') && videoFile) {
        sendFile(req, res, videoFile, 'video/webm');
      } else if (fixtureImage(imageDir, path)) {
        sendFile(req, res, fixtureImage(imageDir, path), 'image/jpeg');
      } else {
        res.writeHead(200, { 'content-type': 'image/svg+xml' });
        res.end(svgFor(path));
      }
      return;
    }
    let base = dist;
    let rel = pathname;
    if (sourceDir && pathname.startsWith('/src/')) {
      base = resolve(sourceDir);
      rel = pathname.slice('/src'.length);
    }
    if (rel === '/' || rel === '') rel = '/index.html';
    const file = normalize(join(base, rel));
    if (!file.startsWith(base) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    if (extname(file) === '.html') {
      const html = readFileSync(file, 'utf8');
      res.writeHead(200, { 'content-type': type, 'content-security-policy': pagePolicy(dist, html) });
      res.end(html);
      return;
    }
    sendFile(req, res, file, type);
  });
  return new Promise((resolveStart) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveStart({
        origin: `http://127.0.0.1:${port}`,
        assetHits,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}
