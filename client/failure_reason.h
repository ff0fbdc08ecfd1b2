#pragma once
// Why a synthesis gave no audio, worded for the people who read it: a short Chinese reason for
// the window's caption and a precise English sentence for the command line, both from the
// job's outcome and, when writing failed, the system's error number.

#include <string>

#include "client/local_server.h"
#include "client/sample_fetch.h"
#include "service/catalogue_loader.h"
#include "service/synthesis_job.h"

// The window's caption after a failed Play: "语音合成失败：" and a short reason (code page 936).
std::string FailureCaption(const SynthesisOutcome& outcome);
// The same after the audio came back but could not be written (errno of the failure).
std::string WriteFailureCaption(int errorNumber);

// The window's caption after an audition gave no sample: "试听失败：" and a short reason.
std::string AuditionFailureCaption(const SampleOutcome& outcome);

// The window's caption after a load that could not fetch a catalogue, naming which (and the
// first type that failed when others came) and why: "无法获取发音人列表：无法连接服务". Empty
// when everything was fetched (or the load was aborted).
std::string CatalogueFailureCaption(const CatalogueLoadResult& result);

// The window's caption when the local dubbing server could not be started:
// "无法启动本地配音服务：" and a short reason.
std::string LocalServerFailureCaption(const LocalServerOutcome& outcome);
// For standard error: that the local dubbing server was started (where, its process, its log,
// when it ends) or why it could not be; empty for every other outcome.
std::string DescribeLocalServerOutcome(const LocalServerOutcome& outcome);

// For the command line (UTF-8): what went wrong and where, with the status or the transport's
// words, and what the service said.
std::string DescribeFailure(const SynthesisOutcome& outcome);
std::string DescribeWriteFailure(int errorNumber);
// Why no sample could be had, with the status, the transport's words or the system's reason.
std::string DescribeSampleFailure(const SampleOutcome& outcome);

// What the service said (code page 936), fit to be shown: control characters written \xNN, cut
// after 80 characters with "…".
std::string ShownServiceMessage(const std::string& message);

// The exchange of a job as the command line names it: "the submit", "result request 3", ...
std::string DescribeStage(SynthesisStage stage, int resultRequest);
// A transport failure in a few English words: "refused", "timed out", ...
std::string DescribeTransportFailure(const HttpError& error);
