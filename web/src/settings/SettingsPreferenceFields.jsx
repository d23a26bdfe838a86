import { ChoicePill, Field, ToggleRow } from './SettingsControls.jsx';
import './SettingsPreferenceFields.css';
import { widthFromInput } from './settingsModel.js';

// The settings form's preference sections: the grid's look, its column width, start with the
// system and the close button's behaviour, each drawn from the form values; the view owns the state.

const CLOSE_CHOICES = [
  ['ask', '每次询问'],
  ['exit', '退出应用'],
  ['tray', '保留托盘'],
];

export function GridLookField({ form, edit }) {
  return (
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
  );
}

export function ColumnWidthField({ form, edit }) {
  return (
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
  );
}

export function StartupField({ form, edit }) {
  return (
    <Field label="开机启动">
      <div className="toggle-list">
        <ToggleRow
          label="启动应用"
          checked={form.startupEnabled}
          onChange={(on) => edit(on ? { startupEnabled: true } : { startupEnabled: false, startupDesktopBackground: false })}
        />
        <ToggleRow
          label="打开桌面背景"
          checked={form.startupDesktopBackground}
          disabled={!form.startupEnabled}
          onChange={(on) => edit({ startupDesktopBackground: on })}
        />
      </div>
    </Field>
  );
}

export function CloseBehaviorField({ form, edit }) {
  return (
    <Field label="关闭窗口">
      <div className="choice-group" role="radiogroup" aria-label="关闭窗口">
        {CLOSE_CHOICES.map(([value, text]) => (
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
  );
}
