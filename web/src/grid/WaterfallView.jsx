export function WaterfallView() {
  return null;
}
