import { ChangeDetectionStrategy, Component } from '@angular/core';

/** The managed cloud's mark, drawn in the current text colour beside its name. */
@Component({
  selector: 'app-zelkor-cloud-icon',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'aria-hidden': 'true', class: 'zelkor-cloud-icon' },
  template: `
    <svg
      viewBox="0 0 22 15"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      focusable="false"
    >
      <path d="M6 13.5h10.5a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 6.6 4.1 4.75 4.75 0 0 0 6 13.5z" />
      <path d="M8.5 7.5h5l-5 3.5h5" />
    </svg>
  `,
  styles: `
    :host {
      display: inline-flex;
      align-items: center;
      justify-content: center;
      line-height: 0;
    }
    svg {
      width: 1em;
      height: auto;
    }
  `,
})
export class ZelkorCloudIcon {}
