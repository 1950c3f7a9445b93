import { bootstrapApplication } from '@angular/platform-browser';
import { Component } from '@angular/core';

@Component({ selector: 'app-root', template: '<p>Zelkor Agent Studio</p>' })
class AppRoot {}

bootstrapApplication(AppRoot).catch((error) => console.error(error));
