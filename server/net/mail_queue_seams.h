#pragma once
// The outgoing mail queue's start-up and stop calls. Until the mail queue
// lands there is nothing to save or load, and these record that they ran.

// Pauses delivery and writes the queued mails to "tosendmails.dat" in
// [SMTP] MailSpoolPath; called once by the stop thread.
void saveMailQueue();

// Reads "tosendmails.dat" back into the queue at start-up and removes it.
void loadSavedMailQueue();

// How many times each ran, for tests until the mail queue lands.
int saveMailQueueCount();
int loadSavedMailQueueCount();
