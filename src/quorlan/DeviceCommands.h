#pragma once
// The device commands of the command service: "oneCard" (the IC one-card reader), "localInfo" (the
// machine) and "orviIdCard" (ID cards). Each carries a sub-command in "action" and, where the action
// needs values, a "param" object; replies carry the action beside "actionType" and "requestId".

class TWebSocketServer;

// Adds the three commands to the service's dispatch table (before Start). The readers they use belong
// to the service's program folder and live as long as the service.
void RegisterDeviceCommands(TWebSocketServer &server);
