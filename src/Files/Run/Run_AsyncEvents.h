// Asynchronous events: results of requests handed to the instances that wait for them.
#pragma once

void Http_DispatchResults();
