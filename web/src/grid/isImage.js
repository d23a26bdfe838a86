// Whether a library record is an image (the editor and the selection take only images).
export function isImage(record) {
  return record.mediaType === 'image';
}
