// Images shipped with the page (public/assets/, copied into the build as they are).
export const RX_RENDER_URL = '/assets/varnel-rx-render-CbXVUlQL.jpg';
export const TX_RENDER_URL = '/assets/varnel-tx-render-IdO7hh3z.jpg';
