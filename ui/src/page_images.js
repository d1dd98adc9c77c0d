// Images shipped with the page (public/assets/, copied into the build as they are).
export const RX_RENDER_URL = '/assets/varnel-rx-render-CbXVUlQL.jpg';
export const TX_RENDER_URL = '/assets/varnel-tx-render-IdO7hh3z.jpg';

/** Further product pictures, shown only in the splash gallery. */
export const GALLERY_IMAGE_URLS = Object.freeze([
  '/assets/varnel-gallery-1-eMBS1LuQ.webp',
  '/assets/varnel-gallery-2-BQfMXZ9D.webp',
  '/assets/varnel-gallery-3-uofK8PjI.webp',
  '/assets/varnel-gallery-4-oUKLpzw3.webp',
  '/assets/varnel-gallery-5-mNzbt8hX.webp',
]);
