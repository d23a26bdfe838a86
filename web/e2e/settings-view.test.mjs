// The settings view in a real engine with a recording stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, failure, held } from '../src/test/standInBridge.js';
import { freshSnapshot, openPage, screenshotPath, startSession, until } from './carousel-settings-harness.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

async function openSettings(options = {}) {
  const { snapshot = freshSnapshot(), answers = {}, ...rest } = options;
  const opened = await openPage(session, {
    query: '?view=settings',
    answers: { get_settings: answer(snapshot), ...answers },
    ...rest,
  });
  await opened.page.getByText('v0.2.2').waitFor();
  return opened;
}

const statusText = (page) => page.locator('.status-line').textContent();
const statusTone = (page) => page.locator('.status-line').getAttribute('data-tone');
const saveButton = (page) => page.getByRole('button', { name: '保存', exact: true });
const commandsAfterLoad = async (calls) =>
  (await calls()).filter((call) => call.name !== 'get_settings').map(({ name, args }) => ({ name, args }));

describe('settings form', () => {
  it('a fresh snapshot shows 未添加 and a disabled Save; a key character toggles it', async () => {
    const { page, errors } = await openSettings();
    assert.equal(await page.locator('.path-row-empty').textContent(), '未添加');
    assert.equal(await saveButton(page).isDisabled(), true);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
      'rgb(247, 247, 247)',
    );
    await page.screenshot({ path: screenshotPath('settings-fresh.png'), fullPage: true });

    const key = page.locator('#xai-key');
    await key.click();
    await page.keyboard.type('a');
    assert.equal(await saveButton(page).isDisabled(), false);
    await page.keyboard.press('Backspace');
    assert.equal(await saveButton(page).isDisabled(), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps a stored key masked and out of the markup, the console and storage', async () => {
    const secret = 'xai-0123456789-SECRET';
    const consoleText = [];
    const opened = await openPage(session, {
      query: '?view=settings',
      answers: { get_settings: answer(freshSnapshot({ xaiKey: secret })) },
    });
    opened.page.on('console', (message) => consoleText.push(message.text()));
    const { page } = opened;
    await page.getByText('v0.2.2').waitFor();
    assert.equal(await page.locator('#xai-key').inputValue(), secret);
    assert.equal(await page.locator('#xai-key').getAttribute('type'), 'password');
    const html = await page.content();
    assert.equal(html.includes('SECRET'), false);
    const stored = await page.evaluate(() => JSON.stringify({ ...window.localStorage }));
    assert.equal(stored.includes('SECRET'), false);
    assert.equal(consoleText.join('\n').includes('SECRET'), false);
    await page.close();
  });

  it('saving only 黑色背景 sends exactly one preferences save and stores the theme', async () => {
    const { page, calls } = await openSettings({ answers: { save_zelvora_preferences: answer(null) } });
    await page.getByText('黑色背景', { exact: true }).click();
    await saveButton(page).click();
    await until(async () => (await statusText(page)) === '保存成功', { what: '保存成功' });
    assert.equal(await statusTone(page), 'ok');
    assert.equal(
      await page.locator('.status-line').evaluate((el) => getComputedStyle(el).color),
      'rgb(15, 111, 69)',
    );
    assert.deepEqual(await commandsAfterLoad(calls), [
      {
        name: 'save_zelvora_preferences',
        args: { mode: 'none', hasGap: false, theme: 'black', minColumnWidth: 280 },
      },
    ]);
    assert.equal(await page.evaluate(() => window.localStorage.getItem('zelvora.theme')), 'black');
    assert.equal(await saveButton(page).isDisabled(), true);
    await page.screenshot({ path: screenshotPath('settings-saved-black-choice.png'), fullPage: true });
    await page.close();
  });

  it('a second press of Save while a save runs sends nothing more', async () => {
    const { page, calls, release } = await openSettings({ answers: { save_zelvora_preferences: held() } });
    await page.getByText('有间距', { exact: true }).click();
    await saveButton(page).click();
    await saveButton(page).click({ force: true });
    await page.waitForTimeout(100);
    assert.equal((await calls('save_zelvora_preferences')).length, 1);
    await release('save_zelvora_preferences', answer(null));
    await until(async () => (await statusText(page)) === '保存成功', { what: '保存成功' });
    assert.equal((await calls('save_zelvora_preferences')).length, 1);
    await page.close();
  });

  it('a folder change shows 保存中..., 扫描中... and then the scan summary', async () => {
    const { page, calls, release } = await openSettings({
      answers: { pick_source_folders: answer(['/home/user/Pictures']), save_source_paths: held(), scan_library: held() },
    });
    await page.getByRole('button', { name: '添加文件夹' }).click();
    await page.getByText('/home/user/Pictures').waitFor();
    await saveButton(page).click();
    assert.equal(await statusText(page), '保存中...');
    await until(async () => (await calls('save_source_paths')).length === 1, { what: 'save_source_paths' });
    await release('save_source_paths', answer({ paths: ['/home/user/Pictures'], changed: true }));
    await until(async () => (await statusText(page)) === '扫描中...', { what: '扫描中...' });
    await page.screenshot({ path: screenshotPath('settings-scanning.png'), fullPage: true });
    await until(async () => (await calls('scan_library')).length === 1, { what: 'scan_library' });
    await release('scan_library', answer({ indexed: 12345, skipped: 0, removed: 3, total: 12345 }));
    await until(async () => (await statusText(page)) === '完成 · 资源 12,345 · 清理 3', { what: 'summary' });
    assert.equal(await statusTone(page), 'ok');
    assert.equal(await page.locator('.field-output .field-meta').textContent(), '12,345');
    assert.deepEqual(await commandsAfterLoad(calls), [
      { name: 'pick_source_folders', args: {} },
      { name: 'save_source_paths', args: { paths: ['/home/user/Pictures'] } },
      { name: 'scan_library', args: { paths: ['/home/user/Pictures'] } },
    ]);
    await page.screenshot({ path: screenshotPath('settings-scan-summary.png'), fullPage: true });
    await page.close();
  });

  it('shows an error in red', async () => {
    const { page } = await openSettings({
      answers: { save_zelvora_preferences: failure('Failed to write config zelvora_theme: disk I/O error') },
    });
    await page.getByText('黑色背景', { exact: true }).click();
    await saveButton(page).click();
    await until(async () => (await statusTone(page)) === 'error', { what: 'error tone' });
    assert.equal(await statusText(page), 'Failed to write config zelvora_theme: disk I/O error');
    assert.equal(
      await page.locator('.status-line').evaluate((el) => getComputedStyle(el).color),
      'rgb(196, 49, 40)',
    );
    await page.screenshot({ path: screenshotPath('settings-error.png'), fullPage: true });
    await page.close();
  });
});

describe('settings style', () => {
  const longPath = `/home/user/${'very-long-folder-name-without-breaks'.repeat(6)}/photos`;

  it('wraps long paths inside their rows and keeps the column at 680 px', async () => {
    const { page } = await openSettings({
      viewport: { width: 1000, height: 900 },
      snapshot: freshSnapshot({
        paths: [longPath, '/srv/media'],
        imageCount: 4321,
        dbPath: `${longPath}/zelvora.sqlite3`,
        windowsStartupEnabled: true,
        windowsCloseBehavior: 'tray',
        zelvoraHasGap: true,
        zelvoraTheme: 'black',
      }),
    });
    const panel = await page.locator('.settings-panel').boundingBox();
    assert.equal(Math.round(panel.width), 680);
    assert.equal(Math.round(panel.x), 160);
    const row = await page.locator('.path-row').first().boundingBox();
    assert.ok(row.width <= panel.width + 0.5, 'the row stays inside the panel');
    assert.ok(row.height > 40, 'the long path wraps onto several lines');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 1000);
    await page.screenshot({ path: screenshotPath('settings-wide-long-paths.png'), fullPage: true });
    await page.close();
  });

  it('stacks Scan and Save at the right and moves the header buttons below the heading at 720 px', async () => {
    const { page } = await openSettings({ viewport: { width: 720, height: 900 } });
    const scan = await page.getByRole('button', { name: '扫描', exact: true }).boundingBox();
    const save = await saveButton(page).boundingBox();
    assert.ok(save.y >= scan.y + scan.height, 'Save stands below Scan');
    assert.ok(Math.abs(scan.x + scan.width - (save.x + save.width)) < 0.5, 'both end at the same right edge');
    const panel = await page.locator('.settings-panel').boundingBox();
    assert.ok(Math.abs(save.x + save.width - (panel.x + panel.width)) < 0.5, 'at the right edge of the column');
    const heading = await page.locator('.settings-header h1').boundingBox();
    const actions = await page.locator('.settings-header-actions').boundingBox();
    assert.ok(actions.y >= heading.y + heading.height, 'header buttons below the heading');
    await page.screenshot({ path: screenshotPath('settings-narrow-720.png'), fullPage: true });
    await page.close();
  });

  it('keeps the grid-look choices on one line, scrolling sideways when too narrow', async () => {
    const { page } = await openSettings({ viewport: { width: 320, height: 800 } });
    const group = page.locator('.theme-choice-group');
    const tops = await group.locator('.choice-pill').evaluateAll((pills) => pills.map((p) => p.getBoundingClientRect().top));
    assert.equal(new Set(tops).size, 1);
    const { scrollWidth, clientWidth } = await group.evaluate((el) => ({ scrollWidth: el.scrollWidth, clientWidth: el.clientWidth }));
    assert.ok(scrollWidth > clientWidth, 'the group scrolls');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 320);
    await page.screenshot({ path: screenshotPath('settings-narrow-320.png'), fullPage: true });
    await page.close();
  });

  it('draws disabled buttons at 56 % and spins the icon of a running task once per 1.1 s', async () => {
    const { page } = await openSettings({
      snapshot: freshSnapshot({ paths: ['/srv/media'] }),
      answers: { repair_image_extensions: held() },
    });
    assert.equal(await saveButton(page).evaluate((el) => getComputedStyle(el).opacity), '0.56');
    await page.getByRole('button', { name: '修复扩展名' }).click();
    const icon = page.locator('.task-button.is-running svg');
    const animation = await icon.evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.animationName, style.animationDuration, style.animationIterationCount, style.animationTimingFunction];
    });
    assert.deepEqual(animation, ['settings-task-spin', '1.1s', 'infinite', 'linear']);
    await page.screenshot({ path: screenshotPath('settings-running-task.png'), fullPage: true });
    await page.close();
  });
});
