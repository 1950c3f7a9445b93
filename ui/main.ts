import { bootstrapApplication } from '@angular/platform-browser';
import { AppRoot } from './app/shell/root/app-root';
import { appConfig } from './app/shell/root/app.config';

bootstrapApplication(AppRoot, appConfig).catch((error: unknown) => console.error(error));
