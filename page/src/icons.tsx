// Small inline drawings; decorative, so hidden from assistive technology.

export function DriveIcon() {
  return (
    <svg viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path fill="#0F9D58" d="M17.3 6h13.4l13.1 22.7-6.7 11.6-6.7-11.6L17.3 6Z" />
      <path fill="#F4B400" d="M17.3 6 4.2 28.7l6.7 11.6 13.1-22.7L17.3 6Z" />
      <path fill="#4285F4" d="M10.9 40.3 17.6 28.7h26.2l-6.7 11.6H10.9Z" />
    </svg>
  );
}

export function GalleryModeIcon() {
  return (
    <svg viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <rect x="5" y="8" width="31" height="29" rx="3" fill="#EAF0FF" stroke="#3158D4" strokeWidth="2.4" />
      <path
        d="m9 32 8.2-8.5 6.2 6.1 4.4-4.1L36 34"
        fill="none"
        stroke="#3158D4"
        strokeWidth="2.4"
        strokeLinejoin="round"
      />
      <circle cx="27.5" cy="17" r="3.4" fill="#58A6FF" />
      <rect x="13" y="14" width="30" height="29" rx="3" fill="none" stroke="#182340" strokeWidth="2.4" />
    </svg>
  );
}

export function ScanModeIcon() {
  return (
    <svg viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path
        d="M14 5h15l8 8v27H14V5Z"
        fill="#F5F7FC"
        stroke="#3158D4"
        strokeWidth="2.3"
        strokeLinejoin="round"
      />
      <path
        d="M29 5v9h8M20 22h11M20 28h8"
        fill="none"
        stroke="#3158D4"
        strokeWidth="2.3"
        strokeLinecap="round"
      />
      <path
        d="M8 18v-5a5 5 0 0 1 5-5h3M40 30v5a5 5 0 0 1-5 5h-3"
        fill="none"
        stroke="#182340"
        strokeWidth="2.3"
        strokeLinecap="round"
      />
    </svg>
  );
}
