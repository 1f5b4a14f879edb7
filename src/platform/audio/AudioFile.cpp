/*
 * Decodes one audio stream of a file or byte source into 32-bit float planes through FFmpeg.
 * Opening probes the container over custom I/O callbacks, picks a decoder and fixes the sample
 * rate and channel count for the life of the reader. Each read pulls packets through the decoder
 * into a queue with one plane per channel until enough frames wait there, then copies them out.
 * Exceptions must not cross the C library, so the callbacks park the first one in the shared input
 * context, and the C++ side raises it as the cause of an AudioFileError.
 */
#include "platform/audio/AudioFile.h"

#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform::audio {

AudioFileError::AudioFileError(Kind kind, std::string description, std::exception_ptr underlying)
    : DomainError(errorDomain, static_cast<std::int64_t>(kind), std::move(description), std::move(underlying)),
      kind_(kind) {}

namespace {

constexpr int ioBufferSize = 64 * 1024;
// Damaged packets are skipped as the ffmpeg tool skips them; this many in a row
// means there is no audio left to find.
constexpr int maxConsecutiveDamagedPackets = 100;

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Library messages would go to stderr; every failure reaches the caller as an
// exception instead.
void silenceLibraryLog() {
    // The log level is global to the process, so setting it once is enough, and call_once lets
    // several threads open files at the same time.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::optional<CommonFormat> commonFormatOf(AVSampleFormat format) {
    // Planar and interleaved variants are folded together first, so S16P and S16 both give int16.
    // A sample type without a match, such as 8-bit, gives nullopt, which open() reports as
    // float32.
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16: return CommonFormat::int16;
        case AV_SAMPLE_FMT_S32: return CommonFormat::int32;
        case AV_SAMPLE_FMT_FLT: return CommonFormat::float32;
        case AV_SAMPLE_FMT_DBL: return CommonFormat::float64;
        default: return std::nullopt;
    }
}

// What the AVIO callbacks share with the reader: the byte source and the first
// failure it raised, so a read error the demuxer reports as "end of file" is
// still told apart from the end. Outside the anonymous namespace: the
// reader's Impl holds one, and a unity build compiles this file as a header.
}  // namespace

struct AudioFileInputContext {
    std::unique_ptr<ByteSource> source;
    std::exception_ptr failure;
    // Byte offset in the source, moved by both callbacks because SEEK_CUR needs it. The reader's
    // own position counts frames instead.
    std::uint64_t position = 0;
};

namespace {

int readBytes(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<AudioFileInputContext*>(opaque);
    try {
        const std::size_t count = input->source->read({reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(size)});
        // The library expects AVERROR_EOF at the end, not a count of zero.
        if (count == 0) return AVERROR_EOF;
        input->position += count;
        return static_cast<int>(count);
    } catch (...) {
        // Only the first failure is kept, since the demuxer may try again and a later error would
        // hide the cause.
        if (!input->failure) input->failure = std::current_exception();
        return AVERROR(EIO);
    }
}

std::int64_t seekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<AudioFileInputContext*>(opaque);
    // AVSEEK_FORCE is a flag that may be added to whence; left in, it would keep the value from
    // matching any case below.
    whence &= ~AVSEEK_FORCE;
    const auto size = input->source->size();
    // This asks for the total size and moves nothing. A source that does not know its size answers
    // ENOSYS.
    if (whence == AVSEEK_SIZE) return size ? static_cast<std::int64_t>(*size) : AVERROR(ENOSYS);
    std::int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        // With position 1000 and offset -200 the target is byte 800.
        case SEEK_CUR: target = static_cast<std::int64_t>(input->position) + offset; break;
        case SEEK_END:
            if (!size) return AVERROR(ENOSYS);
            target = static_cast<std::int64_t>(*size) + offset;
            break;
        default: return AVERROR(EINVAL);
    }
    // Checked before the cast below, which would turn -1 into a huge unsigned offset.
    if (target < 0) return AVERROR(EINVAL);
    try {
        input->source->seek(static_cast<std::uint64_t>(target));
        // Updated only once the seek has returned, so a failed seek leaves the old position in
        // place.
        input->position = static_cast<std::uint64_t>(target);
        return target;
    } catch (...) {
        if (!input->failure) input->failure = std::current_exception();
        return AVERROR(EIO);
    }
}

}  // namespace

struct AudioFile::Impl {
    std::string name;
    // AVIO keeps the raw address of this object, so it must outlive io. It does, because the
    // destructor body frees io before the members are destroyed.
    std::unique_ptr<AudioFileInputContext> input = std::make_unique<AudioFileInputContext>();
    AVIOContext* io = nullptr;
    AVFormatContext* container = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* toFloat = nullptr;
    // The sample format toFloat was built for; -1 matches no real format, so the first frame that
    // needs converting builds the converter.
    int toFloatInputFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int channels = 0;
    int sampleRate = 0;
    std::optional<AudioFormat> fileFormat;
    std::optional<AudioFormat> processingFormat;
    // In frames, worked out from the duration the stream or container states. It stays 0 when
    // neither states one, and need not equal the number of frames read() delivers.
    std::int64_t length = 0;
    std::int64_t position = 0;

    // Decoded samples not yet delivered, one plane per channel, from `fifoStart`.
    std::vector<std::vector<float>> fifo;
    // Index of the first undelivered frame. It holds for all planes, which are kept at equal size,
    // so plane 0 can stand for the rest.
    std::size_t fifoStart = 0;
    // Set when no more packets will come, while the decoder may still hold frames; finished is set
    // once the decoder has run dry too. Even then the queue can have frames left to deliver.
    bool demuxEnded = false;
    bool finished = false;
    // A failure held back until the frames decoded before it are delivered. It is not cleared, so
    // later reads with nothing left throw it again.
    std::exception_ptr pendingError;
    int consecutiveDamaged = 0;

    // Also runs when open() throws halfway, so any of these pointers may be null, which the free
    // functions accept. The container is closed before io because it reads through it.
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        swr_free(&toFloat);
        avcodec_free_context(&decoder);
        avformat_close_input(&container);
        if (io) {
            // The library may have replaced the buffer given to it in open(), so the current one
            // is freed through io. Freeing the context does not free the buffer.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    AudioFileError failure(AudioFileError::Kind kind, const std::string& what, int code = 0) const {
        // A failing byte source explains itself better than the library's code.
        if (input->failure) {
            return AudioFileError(kind, what + ": " + describeError(input->failure), input->failure);
        }
        return AudioFileError(kind, what + (code ? ": " + avErrorText(code) : std::string()));
    }

    void open();
    // The emptiness check covers the time before open() has sized the queue.
    std::size_t available() const { return fifo.empty() ? 0 : fifo[0].size() - fifoStart; }
    void decodeMore();
    void append(const AVFrame& decoded);
    void skipDamaged();
};

void AudioFile::Impl::open() {
    silenceLibraryLog();
    const std::string cannotOpen = "The audio file \"" + name + "\" could not be opened";
    auto outOfMemory = [&] { return AudioFileError(AudioFileError::Kind::cannotOpen, cannotOpen + ": out of memory"); };
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferSize));
    // On success the buffer belongs to io; until then it has to be freed by hand. The null write
    // callback goes with the 0 that makes the context read-only.
    io = buffer ? avio_alloc_context(buffer, ioBufferSize, 0, input.get(), readBytes, nullptr, seekBytes) : nullptr;
    if (!io) {
        av_free(buffer);
        throw outOfMemory();
    }
    container = avformat_alloc_context();
    if (!container) throw outOfMemory();
    container->pb = io;
    // Marks pb as the caller's, so closing the container leaves io for the destructor to free.
    container->flags |= AVFMT_FLAG_CUSTOM_IO;
    // An unknown size is nullopt, which differs from 0, so such a source goes on to probing.
    if (input->source->size() == std::optional<std::uint64_t>(0)) {
        throw AudioFileError(AudioFileError::Kind::cannotOpen, cannotOpen + ": the file is empty");
    }
    // On failure this call frees the container and sets the pointer to null, so the destructor
    // does not free it again.
    if (int code = avformat_open_input(&container, name.c_str(), nullptr, nullptr); code < 0) {
        throw failure(AudioFileError::Kind::cannotOpen, cannotOpen, code);
    }
    if (int code = avformat_find_stream_info(container, nullptr); code < 0) {
        throw failure(AudioFileError::Kind::cannotOpen, cannotOpen, code);
    }
    const AVCodec* codec = nullptr;
    // Returns either a stream index or a negative error code, so the checks below must come before
    // the value is used as an index.
    streamIndex = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND) {
        throw AudioFileError(AudioFileError::Kind::noAudioStream, "The file \"" + name + "\" holds no audio stream");
    }
    if (streamIndex == AVERROR_DECODER_NOT_FOUND || (streamIndex >= 0 && !codec)) {
        throw AudioFileError(AudioFileError::Kind::unsupportedCodec,
                             "The audio stream of \"" + name + "\" uses a codec that cannot be decoded");
    }
    if (streamIndex < 0) throw failure(AudioFileError::Kind::cannotOpen, cannotOpen, streamIndex);
    for (unsigned index = 0; index < container->nb_streams; ++index) {
        // Asks the demuxer to drop the packets of other streams. decodeMore() still compares the
        // index of each packet.
        if (static_cast<int>(index) != streamIndex) container->streams[index]->discard = AVDISCARD_ALL;
    }
    AVStream* stream = container->streams[streamIndex];
    const std::string unsupported = "The audio stream of \"" + name + "\" (" + avcodec_get_name(codec->id) + ") cannot be decoded";
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        throw AudioFileError(AudioFileError::Kind::unsupportedCodec, unsupported);
    }
    decoder->pkt_timebase = stream->time_base;
    // Keeps decoding on the calling thread.
    decoder->thread_count = 1;
    if (int code = avcodec_open2(decoder, codec, nullptr); code < 0) {
        throw AudioFileError(AudioFileError::Kind::unsupportedCodec, unsupported + ": " + avErrorText(code));
    }
    // Read after the decoder is open, since opening it can settle values the container left out or
    // got wrong.
    channels = decoder->ch_layout.nb_channels;
    sampleRate = decoder->sample_rate;
    // A header can claim any rate; one far outside what recorders use only makes
    // readers size their buffers and resamplers after a number from the file.
    if (sampleRate < AudioFile::minimumSampleRate || sampleRate > AudioFile::maximumSampleRate) {
        throw AudioFileError(AudioFileError::Kind::unsupportedCodec,
                             unsupported + ": its sample rate of " + std::to_string(sampleRate) + " Hz lies outside " +
                                 std::to_string(AudioFile::minimumSampleRate) + " to " +
                                 std::to_string(AudioFile::maximumSampleRate) + " Hz");
    }
    processingFormat = AudioFormat::make(CommonFormat::float32, sampleRate, static_cast<std::uint32_t>(std::max(channels, 0)), false);
    if (!processingFormat) {
        throw AudioFileError(AudioFileError::Kind::unsupportedCodec,
                             unsupported + ": " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz");
    }
    const auto common = commonFormatOf(decoder->sample_fmt);
    // The format of the decoder's samples, unlike processingFormat, which is float planes. One
    // channel has nothing to interleave, so mono is never marked as interleaved.
    fileFormat = AudioFormat::make(common.value_or(CommonFormat::float32), sampleRate, static_cast<std::uint32_t>(channels),
                                   !av_sample_fmt_is_planar(decoder->sample_fmt) && channels > 1);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // Turns stream ticks into frames: 180000 ticks of 1/90000 s are 2 s, or 96000 frames at
        // 48000 Hz.
        length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate});
    } else if (container->duration != AV_NOPTS_VALUE && container->duration > 0) {
        // The container counts in microseconds: 2500000 at 44100 Hz gives 110250 frames.
        length = av_rescale(container->duration, sampleRate, AV_TIME_BASE);
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) throw outOfMemory();
    fifo.resize(static_cast<std::size_t>(channels));
}

void AudioFile::Impl::skipDamaged() {
    // A run of 100 damaged packets is tolerated and the 101st throws. Any decoded frame sets the
    // count back to 0 in decodeMore().
    if (++consecutiveDamaged > maxConsecutiveDamagedPackets) {
        throw AudioFileError(AudioFileError::Kind::readFailed, "Reading \"" + name + "\" failed: the audio data is damaged");
    }
}

void AudioFile::Impl::append(const AVFrame& decoded) {
    // Callers size and type their buffers by the format fixed in open(), so a change in mid-stream
    // cannot be passed on.
    if (decoded.ch_layout.nb_channels != channels || decoded.sample_rate != sampleRate) {
        throw AudioFileError(AudioFileError::Kind::formatChanged,
                             "The audio stream of \"" + name + "\" changed its sample rate or channel count");
    }
    const auto frames = static_cast<std::size_t>(std::max(decoded.nb_samples, 0));
    if (frames == 0) return;
    // The end of the plane, counting delivered frames that are not trimmed yet, so new samples
    // land behind everything queued.
    const std::size_t start = fifo[0].size();
    for (auto& plane : fifo) plane.resize(start + frames);
    // Float planes are already in the queue's layout and need no converter.
    if (decoded.format == AV_SAMPLE_FMT_FLTP) {
        for (int channel = 0; channel < channels; ++channel) {
            const auto* samples = reinterpret_cast<const float*>(decoded.extended_data[channel]);
            std::copy_n(samples, frames, fifo[static_cast<std::size_t>(channel)].data() + start);
        }
        return;
    }
    // Built for the first frame that needs it and again if the sample format changes. Rate and
    // layout are the same on both sides, so only the sample type is converted.
    if (!toFloat || toFloatInputFormat != decoded.format) {
        swr_free(&toFloat);
        const auto inputFormat = static_cast<AVSampleFormat>(decoded.format);
        // The library only reads the layouts; its 5.x signature is merely not const.
        auto* layout = const_cast<AVChannelLayout*>(&decoded.ch_layout);
        if (swr_alloc_set_opts2(&toFloat, layout, AV_SAMPLE_FMT_FLTP, sampleRate, layout,
                                inputFormat, sampleRate, 0, nullptr) < 0 ||
            swr_init(toFloat) < 0) {
            swr_free(&toFloat);
            throw AudioFileError(AudioFileError::Kind::readFailed,
                                 "Reading \"" + name + "\" failed: its samples cannot be turned into floats");
        }
        toFloatInputFormat = decoded.format;
    }
    std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
    for (int channel = 0; channel < channels; ++channel) {
        // Taken after the resize above, which may have moved the planes in memory.
        planes[static_cast<std::size_t>(channel)] = reinterpret_cast<std::uint8_t*>(fifo[static_cast<std::size_t>(channel)].data() + start);
    }
    const int converted = swr_convert(toFloat, planes.data(), static_cast<int>(frames),
                                      const_cast<const std::uint8_t**>(decoded.extended_data), static_cast<int>(frames));
    if (converted < 0) {
        throw AudioFileError(AudioFileError::Kind::readFailed, "Reading \"" + name + "\" failed: " + avErrorText(converted));
    }
    // Cuts off the tail the converter did not fill, which would otherwise be delivered as silence.
    for (auto& plane : fifo) plane.resize(start + static_cast<std::size_t>(converted));
}

// Returns after one decoded frame has been handled or the stream has finished, and throws on
// failure. The decoder is asked for a frame first and gets a new packet only when it reports
// EAGAIN, so a packet that holds several frames is emptied before the next one.
void AudioFile::Impl::decodeMore() {
    const std::string readFailed = "Reading \"" + name + "\" failed";
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            consecutiveDamaged = 0;
            try {
                append(*frame);
            } catch (...) {
                av_frame_unref(frame);
                throw;
            }
            av_frame_unref(frame);
            return;
        }
        if (received == AVERROR_EOF) {
            // A failing source can look like the end of the stream; without this check the file
            // would just seem shorter.
            if (input->failure) throw failure(AudioFileError::Kind::readFailed, readFailed);
            finished = true;
            return;
        }
        if (received == AVERROR_INVALIDDATA) {
            skipDamaged();
            continue;
        }
        if (received != AVERROR(EAGAIN)) throw failure(AudioFileError::Kind::readFailed, readFailed, received);
        if (demuxEnded) {
            finished = true;
            return;
        }
        const int read = av_read_frame(container, packet);
        // A file cut off inside a packet can give an error other than AVERROR_EOF. If the source
        // is at its end and neither it nor io reports a failure, this counts as a normal end, so
        // the audio before the cut is still delivered.
        if (read == AVERROR_EOF || (read < 0 && !input->failure && avio_feof(io) && io->error == 0)) {
            if (input->failure) throw failure(AudioFileError::Kind::readFailed, readFailed);
            demuxEnded = true;
            // A null packet starts draining: the decoder gives out the frames it held back and
            // then reports AVERROR_EOF.
            avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (read < 0) throw failure(AudioFileError::Kind::readFailed, readFailed, read);
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        const int sent = avcodec_send_packet(decoder, packet);
        // The packet object is reused, and the decoder holds its own reference to data it still
        // needs.
        av_packet_unref(packet);
        if (sent == AVERROR_INVALIDDATA) {
            skipDamaged();
            continue;
        }
        if (sent < 0 && sent != AVERROR(EAGAIN)) throw failure(AudioFileError::Kind::readFailed, readFailed, sent);
    }
}

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting Impl needs the complete type.
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
    std::unique_ptr<ByteSource> source;
    try {
        source = ByteSource::openFile(path);
    } catch (const FileError& error) {
        // The FileError stays attached as the underlying cause. Other exception types pass through
        // unchanged.
        throw AudioFileError(AudioFileError::Kind::cannotOpen,
                             "The audio file \"" + path.string() + "\" could not be opened: " + error.what(),
                             std::current_exception());
    }
    return openForReading(std::move(source), path.string());
}

AudioFile AudioFile::openForReading(std::unique_ptr<ByteSource> source, const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->input->source = std::move(source);
    // If this throws, the destructor of Impl releases whatever was set up so far.
    impl->open();
    return AudioFile(std::move(impl));
}

// The formats are dereferenced unchecked, which holds because an AudioFile is built only after
// open() has set both.
const AudioFormat& AudioFile::fileFormat() const noexcept { return *impl_->fileFormat; }
const AudioFormat& AudioFile::processingFormat() const noexcept { return *impl_->processingFormat; }
std::int64_t AudioFile::length() const noexcept { return impl_->length; }
std::int64_t AudioFile::framePosition() const noexcept { return impl_->position; }

std::uint32_t AudioFile::read(PCMBuffer& buffer, std::uint32_t frameCount) {
    Impl& file = *impl_;
    if (buffer.format() != *file.processingFormat) {
        throw AudioFileError(AudioFileError::Kind::bufferFormatMismatch,
                             "A buffer in " + buffer.format().description() + " cannot take the samples of \"" +
                                 file.name + "\" (" + file.processingFormat->description() + ")");
    }
    // The request is capped at the buffer's capacity. Asking for 0 frames decodes nothing and
    // raises no pending error.
    const std::size_t wanted = std::min(frameCount, buffer.frameCapacity());
    while (file.available() < wanted && !file.finished && !file.pendingError) {
        try {
            file.decodeMore();
        } catch (...) {
            file.pendingError = std::current_exception();
        }
    }
    const std::size_t frames = std::min(wanted, file.available());
    // The error waits until no frames are left. If 4096 frames are wanted and decoding fails after
    // 1000, this call returns 1000 and the next one throws.
    if (frames == 0 && wanted > 0 && file.pendingError) std::rethrow_exception(file.pendingError);
    for (int channel = 0; channel < file.channels; ++channel) {
        const auto& plane = file.fifo[static_cast<std::size_t>(channel)];
        std::copy_n(plane.data() + file.fifoStart, frames, buffer.floatChannelData(static_cast<std::uint32_t>(channel)));
    }
    file.fifoStart += frames;
    if (file.fifoStart == file.fifo[0].size()) {
        // Clearing keeps the memory of the planes for the next frames.
        for (auto& plane : file.fifo) plane.clear();
        file.fifoStart = 0;
    } else if (file.fifoStart >= 1 << 16) {
        // Erasing shifts the remaining samples to the front, so it waits until at least 65536
        // delivered frames have piled up instead of running on each small read.
        for (auto& plane : file.fifo) plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(file.fifoStart));
        file.fifoStart = 0;
    }
    buffer.setFrameLength(static_cast<std::uint32_t>(frames));
    file.position += static_cast<std::int64_t>(frames);
    return static_cast<std::uint32_t>(frames);
}

}  // namespace platform::audio
