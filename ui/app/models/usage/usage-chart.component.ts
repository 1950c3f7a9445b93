import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, effect, inject, input, output, viewChild } from '@angular/core';
import {
  ArcElement,
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  DoughnutController,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip,
  type ChartConfiguration,
} from 'chart.js';
import type { UsageChartConfig } from './usage-charts.logic';

// Only the pieces the usage charts draw, so the bundle carries no other chart type.
Chart.register(
  BarController,
  LineController,
  DoughnutController,
  BarElement,
  LineElement,
  PointElement,
  ArcElement,
  CategoryScale,
  LinearScale,
  Tooltip,
  Legend,
);

/** One chart drawn from a configuration; redrawn when it changes, destroyed with the view. */
@Component({
  selector: 'app-usage-chart',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<div class="zelkor-usage-chart" [style.height]="height()">
    <canvas #canvas [attr.aria-label]="label()" role="img"></canvas>
  </div>`,
  styles: `
    .zelkor-usage-chart {
      position: relative;
      width: 100%;
    }
  `,
})
export class UsageChart {
  readonly config = input.required<UsageChartConfig>();
  readonly height = input('200px');
  readonly label = input('');
  /** The index of the clicked bar or slice. */
  readonly picked = output<number>();

  private readonly canvas = viewChild.required<ElementRef<HTMLCanvasElement>>('canvas');
  private chart: Chart | null = null;

  constructor() {
    effect(() => {
      const config = this.config();
      const canvas = this.canvas().nativeElement;
      this.chart?.destroy();
      // Axis and legend text in the theme's muted text colour rather than the library's fixed grey.
      const color = getComputedStyle(canvas).getPropertyValue('--zelkor-text-muted').trim() || undefined;
      const withClick = {
        ...config,
        options: {
          ...config.options,
          color,
          onClick: (_event: unknown, elements: { index: number }[]) => {
            if (elements.length > 0) this.picked.emit(elements[0].index);
          },
        },
      } as ChartConfiguration;
      this.chart = new Chart(canvas, withClick);
    });
    inject(DestroyRef).onDestroy(() => {
      this.chart?.destroy();
      this.chart = null;
    });
  }
}
