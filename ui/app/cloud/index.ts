export { ACCESS_LEVELS, CapabilityService, type AccessLevel } from './capability.service';
