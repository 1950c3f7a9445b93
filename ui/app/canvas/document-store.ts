import { InjectionToken } from '@angular/core';
import type { CanvasDocumentStore } from '../workflow';

/**
 * The documents the canvas, history, clipboard and extract edit. The root binds the workflow service here;
 * tests give an in-memory store.
 */
export const CANVAS_DOCUMENT_STORE = new InjectionToken<CanvasDocumentStore>('CanvasDocumentStore');
