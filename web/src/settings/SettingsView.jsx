import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../shared/bridge.js';
import { commands } from '../shared/commands.js';
import { friendlyError } from '../shared/errors.js';
import { sayFirstScreenDrawn } from '../shared/firstScreen.js';
import { paintBackground } from '../shared/theme.js';
import { CloseBehaviorField, ColumnWidthField, GridLookField, StartupField } from './SettingsPreferenceFields.jsx';
import {
  IndexField,
  MaintenanceField,
  OpenWindowButtons,
  OutputFolderField,
  SaveBar,
  SourceFoldersField,
  UpdateField,
  XaiKeyField,
} from './SettingsSections.jsx';
import { INITIAL_VALUES, isDirtyOf, normalizeSourcePaths, saveChanges, valuesFromSnapshot } from './settingsModel.js';
import './settings.css';
import { useAppUpdate } from './useAppUpdate.js';
import { useMaintenanceTasks } from './useMaintenanceTasks.js';
import { useStatusAction } from './useStatusAction.js';

const SETTINGS_BACKGROUND = '#f7f7f7';
const EMPTY_STATUS = { message: '', tone: '' };

export function SettingsView() {
  const [form, setForm] = useState(INITIAL_VALUES);
  const [saved, setSaved] = useState(INITIAL_VALUES);
  const [platform, setPlatform] = useState('');
  const [imageCount, setImageCount] = useState(0);
  const [dbPath, setDbPath] = useState('');
  const [appVersion, setAppVersion] = useState('');
  const [status, setStatusState] = useState(EMPTY_STATUS);

  const setStatus = useCallback((message, tone) => setStatusState({ message, tone }), []);
  const edit = useCallback((changes) => setForm((prev) => ({ ...prev, ...changes })), []);

  const [saving, runSave, savingRef] = useStatusAction(false, setStatus);
  const [pickingFolders, runPickFolders] = useStatusAction(false, setStatus);
  const [pickingOutput, runPickOutput] = useStatusAction(false, setStatus);
  const [openAction, runOpen, openActionRef] = useStatusAction(null, setStatus);

  const isWindows = platform === 'windows';
  const isDirty = useMemo(() => isDirtyOf(form, saved, isWindows), [form, saved, isWindows]);
  const { runningTask, runScan, runRepair, runDedupe } = useMaintenanceTasks({
    isDirty,
    savedPaths: saved.paths,
    setStatus,
    setImageCount,
  });
  const { updateInfo, updateAction, checkUpdate, installUpdate, clearUpdateInfo } = useAppUpdate(setStatus);
  const tasksLocked = isDirty || runningTask !== null;

  // Handlers read the latest values here rather than those of the render that made them.
  const latest = useRef({});
  latest.current = { form, saved, isWindows };

  const loadSettings = useCallback(async () => {
    const snapshot = await commands.getSettings();
    const values = valuesFromSnapshot(snapshot);
    setPlatform(typeof snapshot?.platform === 'string' ? snapshot.platform : '');
    setForm(values);
    setSaved(values);
    setImageCount(snapshot?.imageCount ?? 0);
    setDbPath(snapshot?.dbPath ?? '');
    setAppVersion(typeof snapshot?.appVersion === 'string' ? snapshot.appVersion : '');
    clearUpdateInfo();
    setStatus('', '');
  }, [setStatus, clearUpdateInfo]);

  // The form is filled in (or says why not) before the window comes on screen.
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  useEffect(() => {
    paintBackground(SETTINGS_BACKGROUND);
    loadSettings()
      .catch((error) => setStatus(friendlyError(error, '加载失败'), 'error'))
      .finally(() => setFirstLoadDone(true));
  }, [loadSettings, setStatus]);
  useEffect(() => {
    if (firstLoadDone) sayFirstScreenDrawn();
  }, [firstLoadDone]);

  const onSave = () => {
    if (savingRef.current) return;
    const { form: pressed, saved: before, isWindows: windows } = latest.current;
    runSave(true, '保存失败', async () => {
      setStatus('保存中...', '');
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
    });
  };

  const addFolders = () =>
    runPickFolders(true, '添加目录失败', async () => {
      const picked = await commands.pickSourceFolders();
      const added = Array.isArray(picked) ? picked : [];
      setForm((prev) => ({ ...prev, paths: normalizeSourcePaths([...prev.paths, ...added]) }));
    });

  const removeFolder = (index) => {
    setForm((prev) => ({ ...prev, paths: prev.paths.filter((_, i) => i !== index) }));
  };

  const pickOutputFolder = () =>
    runPickOutput(true, '选择目录失败', async () => {
      const folder = await commands.pickGeneratedContentFolder();
      if (typeof folder === 'string' && folder !== '') edit({ generatedContentDir: folder });
    });

  const openWindow = (action, command) => {
    if (openActionRef.current !== null) return;
    runOpen(action, '打开失败', command);
  };

  return (
    <main className="settings-shell">
      <section className="settings-panel">
        <header className="settings-header">
          <h1>设置</h1>
          <OpenWindowButtons openAction={openAction} onOpen={openWindow} />
        </header>

        <form className="settings-form" onSubmit={(event) => event.preventDefault()}>
          <SourceFoldersField paths={form.paths} picking={pickingFolders} onAdd={addFolders} onRemove={removeFolder} />
          <IndexField imageCount={imageCount} dbPath={dbPath} />
          <XaiKeyField form={form} edit={edit} />
          <OutputFolderField folder={form.generatedContentDir} picking={pickingOutput} onPick={pickOutputFolder} />
          <MaintenanceField runningTask={runningTask} locked={tasksLocked} onRepair={runRepair} onDedupe={runDedupe} />
          <UpdateField
            appVersion={appVersion}
            updateInfo={updateInfo}
            updateAction={updateAction}
            onCheck={checkUpdate}
            onInstall={installUpdate}
          />
          <GridLookField form={form} edit={edit} />
          <ColumnWidthField form={form} edit={edit} />
          {isWindows ? <StartupField form={form} edit={edit} /> : null}
          {isWindows ? <CloseBehaviorField form={form} edit={edit} /> : null}
        </form>

        <SaveBar
          status={status}
          runningTask={runningTask}
          tasksLocked={tasksLocked}
          canSave={isDirty && !saving}
          onScan={runScan}
          onSave={onSave}
        />
      </section>
    </main>
  );
}
