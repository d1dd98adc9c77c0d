// Keys of the values the page keeps across starts.
export const STORAGE_KEYS = Object.freeze({
  locale: 'dezizovav.locale',
  // A credential: kept in the system's protected credential storage under this
  // name, never in the web view's local storage and never in any log.
  authToken: 'dezizovav.authToken',
  authApiBase: 'dezizovav.authApiBase',
  rememberedIdentifier: 'dezizovav.rememberedIdentifier',
  aiMinutesCloudConsent: 'dezizovav.aiMinutesCloudConsent',
});
