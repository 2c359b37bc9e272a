// The page's build settings, compiled in from build-settings.json.
declare const __CLOUD_PROJECT_URL__: string;
declare const __CLOUD_PUBLISHABLE_KEY__: string;
declare const __GOOGLE_CLIENT_ID__: string;
declare const __GOOGLE_CLIENT_SECRET__: string;
declare const __GALLERY_BASE_URL__: string;

export const cloudProjectUrl: string = __CLOUD_PROJECT_URL__;
export const cloudPublishableKey: string = __CLOUD_PUBLISHABLE_KEY__;
export const googleClientId: string = __GOOGLE_CLIENT_ID__;
export const googleClientSecret: string = __GOOGLE_CLIENT_SECRET__;
export const galleryBaseUrl: string = __GALLERY_BASE_URL__;
