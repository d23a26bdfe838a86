// Placeholder until the settings view lands.
export function SettingsView() {
  return null;
}
