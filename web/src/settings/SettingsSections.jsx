import { commands } from '../shared/commands.js';
import { formatCount, joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { Field, MaskedKeyInput } from './SettingsControls.jsx';
import './SettingsSections.css';

// The settings form's sections, each drawn from the form values and the view's busy states; the
// view owns the state and the handlers.

const { Folder, Plus, XMark, ArrowPath, Download, ArrowTopRight, CheckBadge } = IconSet;

const OPEN_WINDOWS = [
  ['zelvora', commands.openZelvoraFromSettings, '打开瀑布流'],
  ['carousel', commands.openCarouselFromSettings, '打开走马灯'],
];

export function OpenWindowButtons({ openAction, onOpen }) {
  return (
    <div className="settings-header-actions">
      {OPEN_WINDOWS.map(([action, command, text]) => (
        <button
          key={action}
          type="button"
          className="secondary-button icon-button"
          disabled={openAction !== null}
          onClick={() => onOpen(action, command)}
        >
          <ArrowTopRight />
          {text}
        </button>
      ))}
    </div>
  );
}

export function SourceFoldersField({ paths, picking, onAdd, onRemove }) {
  return (
    <Field label="素材文件夹">
      <div className="path-list">
        {paths.length === 0 ? (
          <div className="path-row path-row-empty">未添加</div>
        ) : (
          paths.map((path, index) => (
            <div className="path-row" key={`${index}:${path}`}>
              <span className="path-value">{path}</span>
              <button type="button" className="path-remove-button" aria-label="移除目录" onClick={() => onRemove(index)}>
                <XMark />
              </button>
            </div>
          ))
        )}
      </div>
      <button type="button" className="secondary-button icon-button add-path-button" disabled={picking} onClick={onAdd}>
        <Plus />
        添加文件夹
      </button>
    </Field>
  );
}

export function IndexField({ imageCount, dbPath }) {
  return (
    <Field label="索引数据 " meta={formatCount(imageCount)} className="field-output">
      <output className="field-output-value field-output-break">{dbPath}</output>
    </Field>
  );
}

export function XaiKeyField({ form, edit }) {
  return (
    <Field label="xAI API Key" htmlFor="xai-key">
      <MaskedKeyInput value={form.xaiKey} onChange={(xaiKey) => edit({ xaiKey })} />
    </Field>
  );
}

export function OutputFolderField({ folder, picking, onPick }) {
  return (
    <Field label="生成内容保存位置">
      <div className="single-path-row">
        <button
          type="button"
          className="secondary-button icon-only-button"
          aria-label="选择目录"
          disabled={picking}
          onClick={onPick}
        >
          <Folder />
        </button>
        <output className="single-path-value">{folder}</output>
      </div>
    </Field>
  );
}

export function MaintenanceField({ runningTask, locked, onRepair, onDedupe }) {
  return (
    <Field label="资源维护">
      <div className="maintenance-actions">
        <button
          type="button"
          className={joinClasses('secondary-button task-button', runningTask === 'repair' && 'is-running')}
          disabled={locked}
          onClick={onRepair}
        >
          <ArrowPath />
          修复扩展名
        </button>
        <button
          type="button"
          className={joinClasses('secondary-button task-button', runningTask === 'dedupe' && 'is-running')}
          disabled={locked}
          onClick={onDedupe}
        >
          <CheckBadge />
          检测重复
        </button>
      </div>
    </Field>
  );
}

export function UpdateField({ appVersion, updateInfo, updateAction, onCheck, onInstall }) {
  return (
    <Field label="应用更新 " meta={appVersion ? `v${appVersion}` : null}>
      <div className="maintenance-actions">
        <button
          type="button"
          className={joinClasses('secondary-button task-button', updateAction === 'check' && 'is-running')}
          disabled={updateAction !== null}
          onClick={onCheck}
        >
          <ArrowPath />
          {updateAction === 'check' ? '检查中' : '检查更新'}
        </button>
        {updateInfo?.available === true ? (
          <button
            type="button"
            className={joinClasses('primary-button task-button', updateAction === 'install' && 'is-running')}
            disabled={updateAction !== null}
            onClick={onInstall}
          >
            <Download />
            {updateAction === 'install' ? '安装中' : `安装 ${updateInfo.version ?? ''}`}
          </button>
        ) : null}
      </div>
    </Field>
  );
}

export function SaveBar({ status, runningTask, tasksLocked, canSave, onScan, onSave }) {
  return (
    <div className="settings-actions">
      <p className="status-line" data-tone={status.tone}>
        {status.message}
      </p>
      <div className="settings-action-buttons">
        <button
          type="button"
          className={joinClasses('secondary-button task-button', runningTask === 'scan' && 'is-running')}
          disabled={tasksLocked}
          onClick={onScan}
        >
          <ArrowPath />
          扫描
        </button>
        <button type="button" className="primary-button" disabled={!canSave} onClick={onSave}>
          保存
        </button>
      </div>
    </div>
  );
}
