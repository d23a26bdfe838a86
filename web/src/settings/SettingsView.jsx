import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../shared/bridge.js';
import { friendlyError } from '../shared/errors.js';
import { formatCount, joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { paintBackground } from '../shared/theme.js';
import {
  INITIAL_VALUES,
  isDirtyOf,
  normalizeSourcePaths,
  saveChanges,
  summarizeDedupe,
  summarizeRepair,
  summarizeScan,
  valuesFromSnapshot,
  widthFromInput,
} from './settingsModel.js';
import './settings.css';

const SETTINGS_BACKGROUND = '#f7f7f7';
const EMPTY_STATUS = { message: '', tone: '' };

// The API key field. The key only ever sits in the field's value property: React would mirror a
// controlled value into the element's value attribute, where it would be readable as markup.
function MaskedKeyInput({ value, onChange }) {
  const input = useRef(null);
  useLayoutEffect(() => {
    if (input.current && input.current.value !== value) input.current.value = value;
  }, [value]);
  return (
    <input
      ref={input}
      id="xai-key"
      className="text-input"
      type="password"
      autoComplete="off"
      spellCheck={false}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

function Field({ label, meta, className, htmlFor, children }) {
  const Label = htmlFor ? 'label' : 'span';
  return (
    <div className={joinClasses('field', className)}>
      <div className="field-head">
        <Label className="field-label" htmlFor={htmlFor}>
          {label}
          {meta !== undefined && meta !== null ? <span className="field-meta">{meta}</span> : null}
        </Label>
      </div>
      <div className="field-body">{children}</div>
    </div>
  );
}

function ChoicePill({ name, value, checked, onChange, children }) {
  return (
    <label className="choice-pill">
      <input type="radio" name={name} value={value} checked={checked} onChange={onChange} />
      <span>{children}</span>
    </label>
  );
}

function ToggleRow({ label, checked, disabled, onChange }) {
  return (
    <label className="toggle-row" data-disabled={disabled === undefined ? undefined : String(disabled)}>
      <span>{label}</span>
      <input type="checkbox" checked={checked} disabled={Boolean(disabled)} onChange={(event) => onChange(event.target.checked)} />
      <span className="toggle-switch" aria-hidden="true" />
    </label>
  );
}

export function SettingsView() {
  const [form, setForm] = useState(INITIAL_VALUES);
  const [saved, setSaved] = useState(INITIAL_VALUES);
  const [platform, setPlatform] = useState('');
  const [imageCount, setImageCount] = useState(0);
  const [dbPath, setDbPath] = useState('');
  const [appVersion, setAppVersion] = useState('');
  const [updateInfo, setUpdateInfo] = useState(null);
  const [status, setStatusState] = useState(EMPTY_STATUS);
  const [runningTask, setRunningTask] = useState(null);
  const [updateAction, setUpdateAction] = useState(null);
  const [openAction, setOpenAction] = useState(null);
  const [pickingFolders, setPickingFolders] = useState(false);
  const [pickingOutput, setPickingOutput] = useState(false);
  const [saving, setSaving] = useState(false);

  const isWindows = platform === 'windows';
  const isDirty = useMemo(() => isDirtyOf(form, saved, isWindows), [form, saved, isWindows]);
  const tasksLocked = isDirty || runningTask !== null;

  // Handlers read the latest values here rather than those of the render that made them.
  const latest = useRef({});
  latest.current = { form, saved, isWindows, isDirty, updateInfo, updateAction, openAction };
  const savingRef = useRef(false);

  const setStatus = useCallback((message, tone) => setStatusState({ message, tone }), []);
  const edit = useCallback((changes) => setForm((prev) => ({ ...prev, ...changes })), []);

  const loadSettings = useCallback(async () => {
    const snapshot = await invokeCommand('get_settings');
    const values = valuesFromSnapshot(snapshot);
    setPlatform(typeof snapshot?.platform === 'string' ? snapshot.platform : '');
    setForm(values);
    setSaved(values);
    setImageCount(snapshot?.imageCount ?? 0);
    setDbPath(snapshot?.dbPath ?? '');
    setAppVersion(typeof snapshot?.appVersion === 'string' ? snapshot.appVersion : '');
    setUpdateInfo(null);
    setStatus('', '');
  }, [setStatus]);

  useEffect(() => {
    paintBackground(SETTINGS_BACKGROUND);
    loadSettings().catch((error) => setStatus(friendlyError(error, '加载失败'), 'error'));
  }, [loadSettings, setStatus]);

  const onSave = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    const { form: pressed, saved: before, isWindows: windows } = latest.current;
    setStatus('保存中...', '');
    try {
      await saveChanges({
        invoke: invokeCommand,
        form: pressed,
        saved: before,
        isWindows: windows,
        commit: (result) => {
          setSaved(result.saved);
          setForm((prev) => ({ ...prev, ...result.form }));
        },
        setStatus,
        setImageCount,
      });
    } catch (error) {
      setStatus(friendlyError(error, '保存失败'), 'error');
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const addFolders = async () => {
    setPickingFolders(true);
    try {
      const picked = await invokeCommand('pick_source_folders');
      const added = Array.isArray(picked) ? picked : [];
      setForm((prev) => ({ ...prev, paths: normalizeSourcePaths([...prev.paths, ...added]) }));
    } catch (error) {
      setStatus(friendlyError(error, '添加目录失败'), 'error');
    } finally {
      setPickingFolders(false);
    }
  };

  const removeFolder = (index) => {
    setForm((prev) => ({ ...prev, paths: prev.paths.filter((_, i) => i !== index) }));
  };

  const pickOutputFolder = async () => {
    setPickingOutput(true);
    try {
      const folder = await invokeCommand('pick_generated_content_folder');
      if (typeof folder === 'string' && folder !== '') edit({ generatedContentDir: folder });
    } catch (error) {
      setStatus(friendlyError(error, '选择目录失败'), 'error');
    } finally {
      setPickingOutput(false);
    }
  };

  const runMaintenanceTask = async (task, runningText, fallback, command, summarize) => {
    if (latest.current.isDirty) {
      setStatus('请先保存', 'error');
      return;
    }
    setRunningTask(task);
    setStatus(runningText, '');
    try {
      const summary = await invokeCommand(command, { paths: latest.current.saved.paths });
      setImageCount(summary?.total);
      setStatus(summarize(summary), 'ok');
    } catch (error) {
      setStatus(friendlyError(error, fallback), 'error');
    } finally {
      setRunningTask(null);
    }
  };

  const runScan = () => runMaintenanceTask('scan', '扫描中...', '扫描失败', 'scan_library', summarizeScan);
  const runRepair = () =>
    runMaintenanceTask('repair', '修复中...', '修复失败', 'repair_image_extensions', summarizeRepair);

  const runDedupe = async () => {
    if (latest.current.isDirty) {
      setStatus('请先保存', 'error');
      return;
    }
    setRunningTask('dedupe');
    setStatus('选择目录...', '');
    try {
      const destination = await invokeCommand('pick_duplicate_folder');
      if (destination === null || destination === undefined || destination === '') {
        setStatus('', '');
        return;
      }
      setStatus('检测中...', '');
      const summary = await invokeCommand('deduplicate_resources', {
        paths: latest.current.saved.paths,
        destinationPath: destination,
      });
      setImageCount(summary?.total);
      setStatus(summarizeDedupe(summary), 'ok');
    } catch (error) {
      setStatus(friendlyError(error, '检测失败'), 'error');
    } finally {
      setRunningTask(null);
    }
  };

  const checkUpdate = async () => {
    if (latest.current.updateAction !== null) return;
    setUpdateAction('check');
    setStatus('检查更新中...', '');
    try {
      const info = await invokeCommand('check_app_update');
      setUpdateInfo(info ?? null);
      const found = info?.available === true && typeof info?.version === 'string' && info.version !== '';
      setStatus(found ? `发现新版本 ${info.version}` : '当前已是最新', 'ok');
    } catch (error) {
      setUpdateInfo(null);
      setStatus(friendlyError(error, '检查更新失败'), 'error');
    } finally {
      setUpdateAction(null);
    }
  };

  const installUpdate = async () => {
    const { updateInfo: info, updateAction: action } = latest.current;
    if (action !== null) return;
    if (!info || info.available !== true) {
      setStatus('请先检查更新', 'error');
      return;
    }
    setUpdateAction('install');
    setStatus('安装更新中...', '');
    try {
      await invokeCommand('install_app_update');
      setStatus('更新已安装，正在重启', 'ok');
    } catch (error) {
      setStatus(friendlyError(error, '安装更新失败'), 'error');
    } finally {
      setUpdateAction(null);
    }
  };

  const openWindow = async (action, command) => {
    if (latest.current.openAction !== null) return;
    setOpenAction(action);
    try {
      await invokeCommand(command);
    } catch (error) {
      setStatus(friendlyError(error, '打开失败'), 'error');
    } finally {
      setOpenAction(null);
    }
  };

  const { Folder, Plus, XMark, ArrowPath, Download, ArrowTopRight, CheckBadge } = IconSet;

  return (
    <main className="settings-shell">
      <section className="settings-panel">
        <header className="settings-header">
          <h1>设置</h1>
          <div className="settings-header-actions">
            <button
              type="button"
              className="secondary-button icon-button"
              disabled={openAction !== null}
              onClick={() => openWindow('zelvora', 'open_zelvora_from_settings')}
            >
              <ArrowTopRight />
              打开瀑布流
            </button>
            <button
              type="button"
              className="secondary-button icon-button"
              disabled={openAction !== null}
              onClick={() => openWindow('carousel', 'open_carousel_from_settings')}
            >
              <ArrowTopRight />
              打开走马灯
            </button>
          </div>
        </header>

        <form className="settings-form" onSubmit={(event) => event.preventDefault()}>
          <Field label="素材文件夹">
            <div className="path-list">
              {form.paths.length === 0 ? (
                <div className="path-row path-row-empty">未添加</div>
              ) : (
                form.paths.map((path, index) => (
                  <div className="path-row" key={`${index}:${path}`}>
                    <span className="path-value">{path}</span>
                    <button
                      type="button"
                      className="path-remove-button"
                      aria-label="移除目录"
                      onClick={() => removeFolder(index)}
                    >
                      <XMark />
                    </button>
                  </div>
                ))
              )}
            </div>
            <button
              type="button"
              className="secondary-button icon-button add-path-button"
              disabled={pickingFolders}
              onClick={addFolders}
            >
              <Plus />
              添加文件夹
            </button>
          </Field>

          <Field label="索引数据 " meta={formatCount(imageCount)} className="field-output">
            <output className="field-output-value field-output-break">{dbPath}</output>
          </Field>

          <Field label="xAI API Key" htmlFor="xai-key">
            <MaskedKeyInput value={form.xaiKey} onChange={(xaiKey) => edit({ xaiKey })} />
          </Field>

          <Field label="生成内容保存位置">
            <div className="single-path-row">
              <button
                type="button"
                className="secondary-button icon-only-button"
                aria-label="选择目录"
                disabled={pickingOutput}
                onClick={pickOutputFolder}
              >
                <Folder />
              </button>
              <output className="single-path-value">{form.generatedContentDir}</output>
            </div>
          </Field>

          <Field label="资源维护">
            <div className="maintenance-actions">
              <button
                type="button"
                className={joinClasses('secondary-button task-button', runningTask === 'repair' && 'is-running')}
                disabled={tasksLocked}
                onClick={runRepair}
              >
                <ArrowPath />
                修复扩展名
              </button>
              <button
                type="button"
                className={joinClasses('secondary-button task-button', runningTask === 'dedupe' && 'is-running')}
                disabled={tasksLocked}
                onClick={runDedupe}
              >
                <CheckBadge />
                检测重复
              </button>
            </div>
          </Field>

          <Field label="应用更新 " meta={appVersion ? `v${appVersion}` : null}>
            <div className="maintenance-actions">
              <button
                type="button"
                className={joinClasses('secondary-button task-button', updateAction === 'check' && 'is-running')}
                disabled={updateAction !== null}
                onClick={checkUpdate}
              >
                <ArrowPath />
                {updateAction === 'check' ? '检查中' : '检查更新'}
              </button>
              {updateInfo?.available === true ? (
                <button
                  type="button"
                  className={joinClasses('primary-button task-button', updateAction === 'install' && 'is-running')}
                  disabled={updateAction !== null}
                  onClick={installUpdate}
                >
                  <Download />
                  {updateAction === 'install' ? '安装中' : `安装 ${updateInfo.version ?? ''}`}
                </button>
              ) : null}
            </div>
          </Field>

          <Field label="瀑布流外观">
            <div className="choice-group theme-choice-group" role="group" aria-label="主题">
              <ChoicePill name="gap-mode" value="none" checked={!form.hasGap} onChange={() => edit({ hasGap: false })}>
                无间距
              </ChoicePill>
              <ChoicePill name="gap-mode" value="gap" checked={form.hasGap} onChange={() => edit({ hasGap: true })}>
                有间距
              </ChoicePill>
              <ChoicePill
                name="zelvora-theme"
                value="black"
                checked={form.theme === 'black'}
                onChange={() => edit({ theme: 'black' })}
              >
                黑色背景
              </ChoicePill>
              <ChoicePill
                name="zelvora-theme"
                value="white"
                checked={form.theme === 'white'}
                onChange={() => edit({ theme: 'white' })}
              >
                白色背景
              </ChoicePill>
            </div>
          </Field>

          <Field label="瀑布流列宽 " meta={`${form.minColumnWidth}px`} htmlFor="min-column-width">
            <input
              id="min-column-width"
              className="range-input"
              type="range"
              min="100"
              max="600"
              step="1"
              value={form.minColumnWidth}
              onChange={(event) => edit({ minColumnWidth: widthFromInput(event.target.value) })}
            />
          </Field>

          {isWindows ? (
            <Field label="开机启动">
              <div className="toggle-list">
                <ToggleRow
                  label="启动应用"
                  checked={form.startupEnabled}
                  onChange={(on) =>
                    edit(on ? { startupEnabled: true } : { startupEnabled: false, startupDesktopBackground: false })
                  }
                />
                <ToggleRow
                  label="打开桌面背景"
                  checked={form.startupDesktopBackground}
                  disabled={!form.startupEnabled}
                  onChange={(on) => edit({ startupDesktopBackground: on })}
                />
              </div>
            </Field>
          ) : null}

          {isWindows ? (
            <Field label="关闭窗口">
              <div className="choice-group" role="radiogroup" aria-label="关闭窗口">
                {[
                  ['ask', '每次询问'],
                  ['exit', '退出应用'],
                  ['tray', '保留托盘'],
                ].map(([value, text]) => (
                  <ChoicePill
                    key={value}
                    name="windows-close-behavior"
                    value={value}
                    checked={form.closeBehavior === value}
                    onChange={() => edit({ closeBehavior: value })}
                  >
                    {text}
                  </ChoicePill>
                ))}
              </div>
            </Field>
          ) : null}
        </form>

        <div className="settings-actions">
          <p className="status-line" data-tone={status.tone}>
            {status.message}
          </p>
          <div className="settings-action-buttons">
            <button
              type="button"
              className={joinClasses('secondary-button task-button', runningTask === 'scan' && 'is-running')}
              disabled={tasksLocked}
              onClick={runScan}
            >
              <ArrowPath />
              扫描
            </button>
            <button type="button" className="primary-button" disabled={!isDirty || saving} onClick={onSave}>
              保存
            </button>
          </div>
        </div>
      </section>
    </main>
  );
}
