/** The front end's copy of the application version; it changes together with the host's configuration. */
export const APP_VERSION = '1.0.0-beta.7';
