import { Injectable, inject } from '@angular/core';
import { DomSanitizer, type SafeHtml } from '@angular/platform-browser';
import { renderMarkdown } from '../shell';

/**
 * Markdown previews of the prompt and skill editors. `renderMarkdown` always passes its output through the HTML
 * sanitizer, so the binding is not sanitized a second time: parsing a long prompt twice per keystroke costs
 * more than a frame.
 */
@Injectable({ providedIn: 'root' })
export class MarkdownPreviewService {
  private readonly sanitizer = inject(DomSanitizer);

  html(text: string): SafeHtml {
    return this.sanitizer.bypassSecurityTrustHtml(renderMarkdown(text));
  }
}
