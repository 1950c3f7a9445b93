import { Injectable } from '@angular/core';
import type { NodePosition, WorkflowGraph } from '../workflow';
import { layeredLayout } from './layout.logic';

/** Tidy positions for every node of a graph (the assistant and "Arrange Nodes" use it). */
@Injectable({ providedIn: 'root' })
export class LayoutService {
  layeredLayout(graph: WorkflowGraph): Map<string, NodePosition> {
    return layeredLayout(graph);
  }
}
