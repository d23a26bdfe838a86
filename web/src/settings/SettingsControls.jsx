import { useLayoutEffect, useRef } from 'react';
import './SettingsControls.css';
import { joinClasses } from '../shared/format.js';

// The settings form's building blocks: a labelled field, a radio pill, a switch row and the
// masked key input.

// The API key field. The key only ever sits in the field's value property: React would mirror a
// controlled value into the element's value attribute, where it would be readable as markup.
export function MaskedKeyInput({ value, onChange }) {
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

export function Field({ label, meta, className, htmlFor, children }) {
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

export function ChoicePill({ name, value, checked, onChange, children }) {
  return (
    <label className="choice-pill">
      <input type="radio" name={name} value={value} checked={checked} onChange={onChange} />
      <span>{children}</span>
    </label>
  );
}

export function ToggleRow({ label, checked, disabled, onChange }) {
  return (
    <label className="toggle-row" data-disabled={disabled === undefined ? undefined : String(disabled)}>
      <span>{label}</span>
      <input type="checkbox" checked={checked} disabled={Boolean(disabled)} onChange={(event) => onChange(event.target.checked)} />
      <span className="toggle-switch" aria-hidden="true" />
    </label>
  );
}
