// Placeholder until the carousel view lands.
export function CarouselView() {
  return null;
}
