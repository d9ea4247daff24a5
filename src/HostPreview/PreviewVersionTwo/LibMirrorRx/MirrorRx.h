#pragma once
// Public face of the mirror receiver: the service and its callback tables.
