import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsSnapshot } from '../test/settingsSnapshot.js';
import { answer, failure, held, installBridge } from '../test/standInBridge.js';
import { SettingsView } from './SettingsView.jsx';

// Rendering the whole view is slow on a busy machine; give waits and tests room.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20000 });

const KEY = 'xai-SECRET-key-0123456789';

// A fresh installation without thumbnails.
function snapshot(overrides = {}) {
  return settingsSnapshot({ thumbnailEnabled: false, thumbnailDir: '', ...overrides });
}

async function mount(answers = {}, snap = snapshot()) {
  const bridge = installBridge({ get_settings: answer(snap), ...answers });
  const view = render(<SettingsView />);
  await screen.findByText('0.2.2', { exact: false });
  return { bridge, ...view };
}

const button = (name) => screen.getByRole('button', { name });
const statusLine = (container) => container.querySelector('.status-line');
const commandsAfterLoad = (bridge) => bridge.calls.filter((call) => call.name !== 'get_settings');

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__ZELVORA__;
});

describe('load', () => {
  it('shows a fresh installation with an empty list and a disabled Save', async () => {
    const { container } = await mount();
    expect(screen.getByText('未添加').className).toBe('path-row path-row-empty');
    expect(container.querySelector('.field-meta').textContent).toBe('0');
    expect(container.querySelector('.single-path-value').textContent).toBe(
      '/home/user/.local/share/com.nolt.zelvora2/generated-content',
    );
    expect(container.querySelector('#xai-key').value).toBe('');
    expect(button('保存').disabled).toBe(true);
    expect(document.documentElement.style.background).toBe('rgb(247, 247, 247)');
  });

  it('enables Save on a typed key character and disables it when it is deleted', async () => {
    const { container } = await mount();
    const key = container.querySelector('#xai-key');
    fireEvent.change(key, { target: { value: 'a' } });
    expect(button('保存').disabled).toBe(false);
    fireEvent.change(key, { target: { value: '' } });
    expect(button('保存').disabled).toBe(true);
  });

  it('shows a failed load in the status line', async () => {
    installBridge({ get_settings: failure('Failed to open database: locked') });
    const { container } = render(<SettingsView />);
    await waitFor(() => expect(statusLine(container).textContent).toBe('Failed to open database: locked'));
    expect(statusLine(container).dataset.tone).toBe('error');
  });

  it('falls back to 加载失败 for an empty error', async () => {
    installBridge({ get_settings: failure('') });
    const { container } = render(<SettingsView />);
    await waitFor(() => expect(statusLine(container).textContent).toBe('加载失败'));
  });

  it('hides the Windows fields on another platform', async () => {
    await mount({}, snapshot({ platform: 'linux' }));
    expect(screen.queryByText('开机启动')).toBeNull();
    expect(screen.queryByText('关闭窗口')).toBeNull();
  });
});

describe('API key', () => {
  it('keeps a stored key out of the markup, the console and browser storage', async () => {
    const spies = ['log', 'info', 'warn', 'error', 'debug'].map((level) => vi.spyOn(console, level));
    const { container, bridge } = await mount({ save_xai_settings: answer(null) }, snapshot({ xaiKey: KEY }));
    const field = container.querySelector('#xai-key');
    expect(field.type).toBe('password');
    expect(field.getAttribute('autocomplete')).toBe('off');
    expect(field.value).toBe(KEY);
    expect(document.documentElement.outerHTML).not.toContain('SECRET');

    fireEvent.change(field, { target: { value: `${KEY}-2` } });
    fireEvent.click(button('保存'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('保存成功'));
    expect(bridge.callsOf('save_xai_settings')[0].args.xaiKey).toBe(`${KEY}-2`);

    expect(document.documentElement.outerHTML).not.toContain('SECRET');
    for (let i = 0; i < window.localStorage.length; i += 1) {
      expect(window.localStorage.getItem(window.localStorage.key(i))).not.toContain('SECRET');
    }
    for (const spy of spies) {
      for (const args of spy.mock.calls) expect(JSON.stringify(args)).not.toContain('SECRET');
    }
  });
});

describe('save', () => {
  it('sends exactly one preferences save for a theme change and stores the theme', async () => {
    const { bridge, container } = await mount({ save_zelvora_preferences: answer(null) });
    fireEvent.click(screen.getByLabelText('黑色背景'));
    fireEvent.click(button('保存'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('保存成功'));
    expect(statusLine(container).dataset.tone).toBe('ok');
    expect(commandsAfterLoad(bridge)).toEqual([
      { name: 'save_zelvora_preferences', args: { mode: 'none', hasGap: false, theme: 'black', minColumnWidth: 280 } },
    ]);
    expect(window.localStorage.getItem('zelvora.theme')).toBe('black');
    expect(button('保存').disabled).toBe(true);
  });

  it('keeps Save disabled while a save runs, so a second press sends nothing', async () => {
    const { bridge } = await mount({ save_zelvora_preferences: held() });
    fireEvent.click(screen.getByLabelText('黑色背景'));
    fireEvent.click(button('保存'));
    expect(button('保存').disabled).toBe(true);
    fireEvent.click(button('保存'));
    expect(bridge.callsOf('save_zelvora_preferences')).toHaveLength(1);
    await act(async () => bridge.release('save_zelvora_preferences', answer(null)));
    expect(bridge.callsOf('save_zelvora_preferences')).toHaveLength(1);
  });

  it('shows 保存中..., 扫描中... and the scan summary after a folder change', async () => {
    const { bridge, container } = await mount({
      pick_source_folders: answer(['/photos']),
      save_source_paths: held(),
      scan_library: held(),
    });
    fireEvent.click(button('添加文件夹'));
    await screen.findByText('/photos');
    fireEvent.click(button('保存'));
    expect(statusLine(container).textContent).toBe('保存中...');
    await act(async () => bridge.release('save_source_paths', answer({ paths: ['/photos'], changed: true })));
    expect(statusLine(container).textContent).toBe('扫描中...');
    expect(statusLine(container).dataset.tone).toBe('');
    // The form is clean once the folders are saved, while the scan still runs.
    expect(button('修复扩展名').disabled).toBe(false);
    const summary = { indexed: 12345, skipped: 0, removed: 3, total: 12345 };
    await act(async () => bridge.release('scan_library', answer(summary)));
    expect(statusLine(container).textContent).toBe('完成 · 资源 12,345 · 清理 3');
    expect(statusLine(container).dataset.tone).toBe('ok');
    expect(container.querySelector('.field-meta').textContent).toBe('12,345');
    expect(bridge.callsOf('scan_library')[0].args).toEqual({ paths: ['/photos'] });
  });

  it('keeps the form dirty after a failed save and sends the saved groups again', async () => {
    const { bridge, container } = await mount({
      save_zelvora_preferences: answer(null),
      save_xai_settings: failure('Failed to encrypt xAI key'),
    });
    fireEvent.click(screen.getByLabelText('黑色背景'));
    fireEvent.change(container.querySelector('#xai-key'), { target: { value: 'k' } });
    fireEvent.click(button('保存'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('Failed to encrypt xAI key'));
    expect(statusLine(container).dataset.tone).toBe('error');
    expect(button('保存').disabled).toBe(false);
    bridge.setAnswer('save_xai_settings', answer(null));
    fireEvent.click(button('保存'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('保存成功'));
    expect(commandsAfterLoad(bridge).map((call) => call.name)).toEqual([
      'save_zelvora_preferences',
      'save_xai_settings',
      'save_zelvora_preferences',
      'save_xai_settings',
    ]);
  });

  it('turning start-up off clears the desktop switch and both are sent as false', async () => {
    const { bridge, container } = await mount(
      { save_windows_startup_settings: (args) => args },
      snapshot({ windowsStartupEnabled: true, windowsStartupDesktopBackground: true }),
    );
    const desktopRow = screen.getByText('打开桌面背景').closest('.toggle-row');
    expect(desktopRow.dataset.disabled).toBe('false');
    fireEvent.click(screen.getByLabelText('启动应用'));
    expect(screen.getByLabelText('打开桌面背景').checked).toBe(false);
    expect(screen.getByLabelText('打开桌面背景').disabled).toBe(true);
    expect(desktopRow.dataset.disabled).toBe('true');
    fireEvent.click(button('保存'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('保存成功'));
    expect(bridge.callsOf('save_windows_startup_settings')[0].args).toEqual({
      startupEnabled: false,
      startupDesktopBackground: false,
    });
  });
});

describe('form controls', () => {
  it('removes a folder by its row and normalises added folders', async () => {
    const { container } = await mount(
      { pick_source_folders: answer(['D:\\Photos']) },
      snapshot({ paths: ['D:\\Photos\\2024', 'E:\\Art'] }),
    );
    fireEvent.click(button('添加文件夹'));
    await waitFor(() =>
      expect([...container.querySelectorAll('.path-value')].map((el) => el.textContent)).toEqual([
        'D:\\Photos',
        'E:\\Art',
      ]),
    );
    fireEvent.click(screen.getAllByRole('button', { name: '移除目录' })[1]);
    expect([...container.querySelectorAll('.path-value')].map((el) => el.textContent)).toEqual(['D:\\Photos']);
  });

  it('keeps the width within the slider and shows it in the meta', async () => {
    const { container } = await mount();
    const slider = container.querySelector('.range-input');
    expect([slider.min, slider.max, slider.step]).toEqual(['100', '600', '1']);
    fireEvent.change(slider, { target: { value: '640' } });
    expect(screen.getByText('600px')).toBeTruthy();
    fireEvent.change(slider, { target: { value: '20' } });
    expect(screen.getByText('100px')).toBeTruthy();
  });

  it('changes the output folder only for a non-empty answer', async () => {
    const { bridge, container } = await mount({ pick_generated_content_folder: answer('/new/out') });
    fireEvent.click(button('选择目录'));
    await waitFor(() => expect(container.querySelector('.single-path-value').textContent).toBe('/new/out'));
    bridge.setAnswer('pick_generated_content_folder', answer(null));
    fireEvent.click(button('选择目录'));
    await waitFor(() => expect(button('选择目录').disabled).toBe(false));
    expect(container.querySelector('.single-path-value').textContent).toBe('/new/out');
  });
});

describe('maintenance and updates', () => {
  it('locks the jobs while the form is dirty', async () => {
    const { container } = await mount({}, snapshot({ paths: ['/lib'] }));
    fireEvent.change(container.querySelector('#xai-key'), { target: { value: 'k' } });
    for (const name of ['扫描', '修复扩展名', '检测重复']) expect(button(name).disabled).toBe(true);
  });

  it('runs a repair on the saved folders and shows its summary and count', async () => {
    const { bridge, container } = await mount(
      { repair_image_extensions: held() },
      snapshot({ paths: ['/lib'] }),
    );
    fireEvent.click(button('修复扩展名'));
    expect(button('修复扩展名').className).toContain('is-running');
    expect(button('扫描').disabled).toBe(true);
    expect(statusLine(container).textContent).toBe('修复中...');
    await act(async () => bridge.release('repair_image_extensions', answer({ repaired: 2, skipped: 1, total: 40 })));
    expect(statusLine(container).textContent).toBe('完成 · 修复 2 · 跳过 1');
    expect(container.querySelector('.field-meta').textContent).toBe('40');
    expect(bridge.callsOf('repair_image_extensions')[0].args).toEqual({ paths: ['/lib'] });
    expect(button('修复扩展名').className).not.toContain('is-running');
  });

  it.each([
    ['null', null],
    ['an empty text', ''],
  ])('clears the status when the duplicate folder dialog answers %s', async (_, picked) => {
    const { bridge, container } = await mount({ pick_duplicate_folder: answer(picked) });
    fireEvent.click(button('检测重复'));
    expect(statusLine(container).textContent).toBe('选择目录...');
    await waitFor(() => expect(button('检测重复').disabled).toBe(false));
    expect(statusLine(container).textContent).toBe('');
    expect(bridge.callsOf('deduplicate_resources')).toEqual([]);
  });

  it('runs the duplicate detection into the chosen folder', async () => {
    const { bridge, container } = await mount(
      {
        pick_duplicate_folder: answer('/dupes'),
        deduplicate_resources: failure('重复项目录不能与资源路径重叠'),
      },
      snapshot({ paths: ['/lib'] }),
    );
    fireEvent.click(button('检测重复'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('重复项目录不能与资源路径重叠'));
    expect(bridge.callsOf('deduplicate_resources')[0].args).toEqual({ paths: ['/lib'], destinationPath: '/dupes' });
  });

  it('shows an available update and installs it', async () => {
    const { container } = await mount({
      check_app_update: answer({ available: true, currentVersion: '0.2.2', version: '0.3.0' }),
      install_app_update: answer(null),
    });
    fireEvent.click(button('检查更新'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('发现新版本 0.3.0'));
    fireEvent.click(button('安装 0.3.0'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('更新已安装，正在重启'));
  });

  it('reports no update and hides the install button after a failed check', async () => {
    const { bridge, container } = await mount({ check_app_update: answer({ available: true, version: '0.3.0' }) });
    fireEvent.click(button('检查更新'));
    await screen.findByRole('button', { name: '安装 0.3.0' });
    bridge.setAnswer('check_app_update', failure('未找到有效的更新信息'));
    fireEvent.click(button('检查更新'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('未找到有效的更新信息'));
    expect(screen.queryByRole('button', { name: /安装/ })).toBeNull();
  });

  it('says 当前已是最新 when nothing newer exists', async () => {
    const { container } = await mount({ check_app_update: answer({ available: false, currentVersion: '0.2.2' }) });
    fireEvent.click(button('检查更新'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('当前已是最新'));
    expect(screen.queryByRole('button', { name: /安装/ })).toBeNull();
  });

  it('opens a window and reports only a failure', async () => {
    const { bridge, container } = await mount({
      open_zelvora_from_settings: answer(null),
      open_carousel_from_settings: failure(''),
    });
    fireEvent.click(button('打开瀑布流'));
    await waitFor(() => expect(button('打开走马灯').disabled).toBe(false));
    expect(statusLine(container).textContent).toBe('');
    fireEvent.click(button('打开走马灯'));
    await waitFor(() => expect(statusLine(container).textContent).toBe('打开失败'));
    expect(bridge.callsOf('open_zelvora_from_settings')).toHaveLength(1);
  });
});

describe('failures', () => {
  const click = (name) => async () => fireEvent.click(button(name));
  const afterFoundUpdate = {
    answers: { check_app_update: answer({ available: true, currentVersion: '0.2.2', version: '0.3.0' }) },
    run: async () => {
      fireEvent.click(button('检查更新'));
      fireEvent.click(await screen.findByRole('button', { name: '安装 0.3.0' }));
    },
  };

  // Each action with its failing command and the text the status line shows. The rejections
  // carry no text of their own, each in another form; the last row's error speaks for itself.
  it.each([
    {
      action: 'save',
      command: 'save_zelvora_preferences',
      rejection: 'null',
      error: null,
      expected: '保存失败',
      run: async () => {
        fireEvent.click(screen.getByLabelText('黑色背景'));
        fireEvent.click(button('保存'));
      },
    },
    {
      action: 'the scan after a folder save',
      command: 'scan_library',
      rejection: 'undefined',
      error: undefined,
      expected: '保存失败',
      answers: {
        pick_source_folders: answer(['/photos']),
        save_source_paths: answer({ paths: ['/lib', '/photos'], changed: true }),
      },
      run: async () => {
        fireEvent.click(button('添加文件夹'));
        await screen.findByText('/photos');
        fireEvent.click(button('保存'));
      },
    },
    {
      action: 'adding folders',
      command: 'pick_source_folders',
      rejection: 'an empty text',
      error: '',
      expected: '添加目录失败',
      run: click('添加文件夹'),
    },
    {
      action: 'choosing the output folder',
      command: 'pick_generated_content_folder',
      rejection: 'white space',
      error: ' \n\t',
      expected: '选择目录失败',
      run: click('选择目录'),
    },
    {
      action: 'scan',
      command: 'scan_library',
      rejection: 'an Error without a message',
      error: new Error(''),
      expected: '扫描失败',
      run: click('扫描'),
    },
    {
      action: 'repair',
      command: 'repair_image_extensions',
      rejection: 'the bridge prefix alone',
      error: "Error invoking remote method 'repair_image_extensions':  ",
      expected: '修复失败',
      run: click('修复扩展名'),
    },
    {
      action: 'the duplicate folder dialog',
      command: 'pick_duplicate_folder',
      rejection: 'an Error of white space',
      error: new Error('   '),
      expected: '检测失败',
      run: click('检测重复'),
    },
    {
      action: 'duplicate detection',
      command: 'deduplicate_resources',
      rejection: 'an empty text',
      error: '',
      expected: '检测失败',
      answers: { pick_duplicate_folder: answer('/dupes') },
      run: click('检测重复'),
    },
    {
      action: 'update check',
      command: 'check_app_update',
      rejection: 'null',
      error: null,
      expected: '检查更新失败',
      run: click('检查更新'),
    },
    {
      action: 'update install',
      command: 'install_app_update',
      rejection: 'an empty text',
      error: '',
      expected: '安装更新失败',
      ...afterFoundUpdate,
    },
    {
      action: 'update install',
      command: 'install_app_update',
      rejection: 'its own text',
      error: new Error('当前没有可安装更新'),
      expected: '当前没有可安装更新',
      ...afterFoundUpdate,
    },
  ])('$action: $command rejecting with $rejection shows $expected', async (row) => {
    const { bridge, container } = await mount(
      { ...row.answers, [row.command]: failure(row.error) },
      snapshot({ paths: ['/lib'] }),
    );
    await row.run();
    await waitFor(() => expect(statusLine(container).textContent).toBe(row.expected));
    expect(statusLine(container).dataset.tone).toBe('error');
    expect(bridge.callsOf(row.command)).toHaveLength(1);
  });
});
