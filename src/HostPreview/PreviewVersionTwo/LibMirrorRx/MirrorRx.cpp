// The mirror receiver service.
