// The stand-ins' node packages that ship no type declarations: just what the stand-ins use.
declare module 'express' {
  import type { IncomingMessage, Server, ServerResponse } from 'node:http';
  export interface Request extends IncomingMessage {
    body?: unknown;
    path: string;
  }
  export interface Response extends ServerResponse {
    status(code: number): Response;
    json(body: unknown): Response;
    redirect(status: number, url: string): void;
  }
  export type NextFunction = (error?: unknown) => void;
  export type RequestHandler = (req: Request, res: Response, next: NextFunction) => unknown;
  interface Application {
    use(...handlers: RequestHandler[]): Application;
    post(path: string, ...handlers: RequestHandler[]): Application;
    listen(port: number, host: string, ready: () => void): Server;
  }
  function express(): Application;
  namespace express {
    function json(): RequestHandler;
    type RequestHandler = (req: Request, res: Response, next: NextFunction) => unknown;
  }
  export default express;
}

declare module '@modelcontextprotocol/server-everything/dist/server/index.js' {
  import type { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
  export function createServer(): { server: McpServer; cleanup: (sessionId?: string) => void };
}
