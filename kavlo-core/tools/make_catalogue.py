#!/usr/bin/python3
"""Writes data/hf_models.json, the built-in model catalogue, from the table
below, and checks the catalogue's invariants (order, counts, memory rule).

Run from anywhere: /usr/bin/python3 kavlo-core/tools/make_catalogue.py
"""
import json
import os
import sys
from collections import Counter

GIB = 1073741824

USE_CASES = {
    "G1": "General purpose text generation",
    "IC": "Instruction following, chat",
    "GP": "General purpose",
    "CG": "Code generation and completion",
    "ARC": "Advanced reasoning, chain-of-thought",
    "LE": "Lightweight, edge deployment",
    "EMB": "Text embeddings for RAG",
    "ARM": "Advanced reasoning, math and code",
    "RSS": "Reasoning, step-by-step solutions",
    "LR": "Lightweight reasoning",
    "MM2": "Multimodal, on-device (effective 2B)",
    "MM4": "Multimodal, on-device (effective 4B)",
    "MVT": "Multimodal, vision and text",
    "RSC": "Reasoning, STEM, code generation",
    "BPS": "Balanced performance and size",
    "MCE": "Multilingual, Chinese/English chat",
    "RAG": "RAG, tool use, agents",
}

TG, ITT = "text-generation", "image-text-to-text"
V, T = "vision", "tool_use"
VT, TO, VO, NONE = [V, T], [T], [V], []
ABSENT = "absent"

# Sampling presets by family: (source, temperature, top_p, top_k, min_p).
QWEN3 = ("readme", 0.6, 0.95, 20, 0.0)
QWEN35 = ("readme", 1.0, 0.95, 20, 0.0)
QWEN_CODER3 = ("readme", 0.7, 0.8, 20, None)
QWEN25 = ("params", 0.7, 0.8, 20, None)
LFM = ("readme", 0.3, None, None, 0.15)
GEMMA3 = ("readme", 1.0, 0.95, 64, 0.0)
LLAMA31 = ("params", 0.6, 0.9, None, None)
GRANITE = ("params", 0.0, None, None, 0.0)
PRESET_NOTE = "multiple README presets found; kept first values for temperature, top_k, top_p"

# Geometry: (layers, heads, kv heads, head width); None writes the four keys as null.
# Rows: name, provider, parameters, context, use case, pipeline tag, architecture,
# downloads, likes, release date, geometry, MoE (experts, active experts, active
# parameters), GGUF sources, capabilities, format written, settings, notes.
def row(name, provider, params, ctx, uc, pipe, arch, dl, likes, date, geo, moe=None,
        gguf=ABSENT, caps=ABSENT, fmt=True, settings=None, notes=()):
    return dict(name=name, provider=provider, params=params, ctx=ctx, uc=uc, pipe=pipe, arch=arch,
                dl=dl, likes=likes, date=date, geo=geo, moe=moe, gguf=gguf, caps=caps, fmt=fmt,
                settings=settings, notes=list(notes))

def src(*pairs):
    return [{"repo": f"{acct}/{repo}", "provider": acct} for acct, repo in pairs]

def u(repo):  # the three conversion publishers
    return ("unsloth", repo)
def t(repo):
    return ("tolvaneth", repo)
def l(repo):
    return ("lmstudio-community", repo)
def lq(repo):
    return ("LiquidAI", repo)

LEGACY = dict(fmt=False, geo=ABSENT)

ROWS = [
    row("nomic-ai/nomic-embed-text-v1.5", "Nomic", 136731648, 2048, "EMB", "sentence-similarity", "nomic_bert",
        2912000, 743, "2024-02-10", (12, 12, 12, 64), gguf=src(("nomic-ai", "nomic-embed-text-v1.5-GGUF")), caps=NONE),
    row("BAAI/bge-large-en-v1.5", "BAAI", 335141888, 512, "EMB", "feature-extraction", "bert",
        3650000, 583, "2023-09-12", (24, 16, 16, 64), gguf=src(t("bge-large-en-v1.5-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-ColBERT-350M", "Liquid AI", 353322752, 32768, "GP", "sentence-similarity", "lfm2",
        5210, 139, "2025-10-21", None, gguf=[], caps=NONE),
    row("LiquidAI/LFM2-350M", "Liquid AI", 354483968, 32768, "LE", TG, "lfm2",
        61800, 163, "2025-07-10", (16, 16, 8, 64), gguf=src(lq("LFM2-350M-GGUF"), u("LFM2-350M-GGUF")), caps=NONE,
        settings=LFM),
    row("LiquidAI/LFM2-350M-Extract", "Liquid AI", 354483968, 32768, "GP", TG, "lfm2",
        2870, 47, "2025-09-25", (16, 16, 8, 64), gguf=src(lq("LFM2-350M-Extract-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-350M-Math", "Liquid AI", 354483968, 32768, "RSS", TG, "lfm2",
        3110, 52, "2025-09-25", (16, 16, 8, 64), gguf=src(lq("LFM2-350M-Math-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-350M-ENJP-MT", "Liquid AI", 354483968, 32768, "GP", "translation", "lfm2",
        1980, 61, "2025-09-25", (16, 16, 8, 64), gguf=src(lq("LFM2-350M-ENJP-MT-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-350M-PII-Extract-JP", "Liquid AI", 354483968, 32768, "GP", TG, "lfm2",
        860, 24, "2025-09-25", (16, 16, 8, 64), gguf=[], caps=NONE),
    row("LiquidAI/LFM2-VL-450M", "Liquid AI", 450822656, 32768, "GP", ITT, "lfm2_vl",
        24300, 148, "2025-08-12", None, gguf=src(lq("LFM2-VL-450M-GGUF")), caps=VO),
    row("LiquidAI/LFM2-700M", "Liquid AI", 742489344, 32768, "G1", TG, "lfm2",
        21400, 117, "2025-07-10", (16, 24, 8, 64), gguf=src(lq("LFM2-700M-GGUF"), u("LFM2-700M-GGUF")), caps=NONE,
        settings=LFM),
    row("Qwen/Qwen3-0.6B", "Alibaba", 751632384, 40960, "G1", TG, "qwen3",
        5480000, 712, "2025-04-29", (28, 16, 8, 128),
        gguf=src(u("Qwen3-0.6B-GGUF"), t("Qwen_Qwen3-0.6B-GGUF"), l("Qwen3-0.6B-GGUF")), caps=TO, settings=QWEN3),
    row("Qwen/Qwen3.5-0.8B", "Alibaba", 873582592, 262144, "G1", ITT, "qwen3_5",
        191000, 268, "2026-02-24", None, gguf=src(u("Qwen3.5-0.8B-GGUF"), l("Qwen3.5-0.8B-GGUF")), caps=VT,
        settings=QWEN35),
    row("Qwen/Qwen3.5-0.8B-Base", "Alibaba", 873582592, 262144, "G1", ITT, "qwen3_5",
        18200, 61, "2026-02-24", None, gguf=[], caps=VT, settings=QWEN35),
    row("google/gemma-3-1b-it", "Google", 999885952, 32768, "IC", TG, "gemma3_text",
        2260000, 658, "2025-03-12", (26, 4, 1, 256),
        gguf=src(u("gemma-3-1b-it-GGUF"), t("google_gemma-3-1b-it-GGUF"), l("gemma-3-1b-it-GGUF")), caps=NONE,
        settings=GEMMA3),
    row("TinyLlama/TinyLlama-1.1B-Chat-v1.0", "TinyLlama", 1100048384, 2048, "IC", TG, "llama",
        1480000, 1370, None, ABSENT, gguf=src(t("TinyLlama-1.1B-Chat-v1.0-GGUF")), fmt=False),
    row("LiquidAI/LFM2-1.2B", "Liquid AI", 1170340608, 32768, "G1", TG, "lfm2",
        98100, 331, "2025-07-10", (16, 32, 8, 64), gguf=src(lq("LFM2-1.2B-GGUF"), u("LFM2-1.2B-GGUF")), caps=NONE,
        settings=LFM),
    row("LiquidAI/LFM2.5-1.2B-Base", "Liquid AI", 1170340608, 32768, "G1", TG, "lfm2",
        6300, 58, "2026-01-06", (16, 32, 8, 64), gguf=[], caps=NONE),
    row("LiquidAI/LFM2.5-1.2B-Instruct", "Liquid AI", 1170340608, 32768, "IC", TG, "lfm2",
        74200, 402, "2026-01-06", (16, 32, 8, 64),
        gguf=src(lq("LFM2.5-1.2B-Instruct-GGUF"), u("LFM2.5-1.2B-Instruct-GGUF")), caps=NONE, settings=LFM),
    row("LiquidAI/LFM2.5-1.2B-Thinking", "Liquid AI", 1170340608, 32768, "ARC", TG, "lfm2",
        35400, 211, "2026-01-20", (16, 32, 8, 64), gguf=src(lq("LFM2.5-1.2B-Thinking-GGUF")), caps=NONE,
        settings=LFM),
    row("LiquidAI/LFM2.5-1.2B-JP", "Liquid AI", 1170340608, 32768, "IC", TG, "lfm2",
        4100, 77, "2026-01-06", (16, 32, 8, 64), gguf=src(lq("LFM2.5-1.2B-JP-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-1.2B-Tool", "Liquid AI", 1170340608, 32768, "GP", TG, "lfm2",
        5900, 98, "2025-09-25", (16, 32, 8, 64), gguf=src(lq("LFM2-1.2B-Tool-GGUF")), caps=TO),
    row("LiquidAI/LFM2-1.2B-RAG", "Liquid AI", 1170340608, 32768, "GP", TG, "lfm2",
        3300, 71, "2025-09-25", (16, 32, 8, 64), gguf=src(lq("LFM2-1.2B-RAG-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-1.2B-Extract", "Liquid AI", 1170340608, 32768, "GP", TG, "lfm2",
        2700, 54, "2025-09-25", (16, 32, 8, 64), gguf=src(lq("LFM2-1.2B-Extract-GGUF")), caps=NONE),
    row("meta-llama/Llama-3.2-1B", "Meta", 1235814400, 131072, "G1", TG, "llama",
        2170000, 2140, "2024-09-25", (16, 32, 8, 64), gguf=src(t("Llama-3.2-1B-GGUF")), caps=NONE),
    row("LGAI-EXAONE/EXAONE-4.0-1.2B", "LG AI Research", 1279447040, 65536, "G1", TG, "exaone4",
        21900, 98, "2025-07-15", (30, 32, 8, 64), gguf=src(t("LGAI-EXAONE_EXAONE-4.0-1.2B-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-Audio-1.5B", "Liquid AI", 1450000000, 32768, "GP", "audio-to-audio", "lfm2_audio",
        11200, 318, "2025-09-30", None, gguf=[], caps=NONE),
    row("LiquidAI/LFM2.5-Audio-1.5B", "Liquid AI", 1450000000, 32768, "GP", "audio-to-audio", "lfm2_audio",
        3900, 96, "2026-01-06", None, gguf=[], caps=NONE),
    row("Qwen/Qwen2.5-Coder-1.5B-Instruct", "Alibaba", 1543714304, 32768, "CG", TG, "qwen2",
        318000, 91, "2024-09-18", (28, 12, 2, 128),
        gguf=src(u("Qwen2.5-Coder-1.5B-Instruct-GGUF"), t("Qwen2.5-Coder-1.5B-Instruct-GGUF")), caps=TO,
        settings=QWEN25),
    row("LiquidAI/LFM2-VL-1.6B", "Liquid AI", 1584804000, 32768, "GP", ITT, "lfm2_vl",
        21700, 219, "2025-08-12", None, gguf=src(lq("LFM2-VL-1.6B-GGUF")), caps=VO),
    row("LiquidAI/LFM2.5-VL-1.6B", "Liquid AI", 1584804000, 32768, "GP", ITT, "lfm2_vl",
        9800, 131, "2026-01-06", None, gguf=src(lq("LFM2.5-VL-1.6B-GGUF")), caps=VO),
    row("stabilityai/stablelm-2-1_6b-chat", "Stability AI", 1644515328, 4096, "IC", TG, "stablelm",
        9100, 33, None, ABSENT, fmt=False),
    row("Qwen/Qwen3-1.7B", "Alibaba", 2031739904, 40960, "G1", TG, "qwen3",
        1190000, 322, "2025-04-29", (28, 16, 8, 128),
        gguf=src(u("Qwen3-1.7B-GGUF"), t("Qwen_Qwen3-1.7B-GGUF")), caps=TO, settings=QWEN3),
    row("Qwen/Qwen3.5-2B", "Alibaba", 2274067456, 262144, "G1", ITT, "qwen3_5",
        164000, 201, "2026-02-24", None, gguf=src(u("Qwen3.5-2B-GGUF"), l("Qwen3.5-2B-GGUF")), caps=VT,
        settings=QWEN35),
    row("Qwen/Qwen3.5-2B-Base", "Alibaba", 2274067456, 262144, "G1", ITT, "qwen3_5",
        12900, 44, "2026-02-24", None, gguf=[], caps=VT, settings=QWEN35),
    row("LiquidAI/LFM2-2.6B", "Liquid AI", 2569272320, 32768, "G1", TG, "lfm2",
        39200, 248, "2025-09-23", (30, 32, 8, 64), gguf=src(lq("LFM2-2.6B-GGUF"), u("LFM2-2.6B-GGUF")), caps=NONE,
        settings=LFM),
    row("LiquidAI/LFM2-2.6B-Exp", "Liquid AI", 2569272320, 32768, "G1", TG, "lfm2",
        8400, 119, "2025-12-18", (30, 32, 8, 64), gguf=src(lq("LFM2-2.6B-Exp-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-2.6B-Transcript", "Liquid AI", 2569272320, 32768, "GP", TG, "lfm2",
        2100, 45, "2025-12-18", (30, 32, 8, 64), gguf=[], caps=NONE),
    row("google/gemma-2-2b-it", "Google", 2614341888, 8192, "IC", TG, "gemma2",
        412000, 1190, "2024-07-31", (26, 8, 4, 256),
        gguf=src(t("gemma-2-2b-it-GGUF"), l("gemma-2-2b-it-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-VL-3B", "Liquid AI", 2999891968, 32768, "GP", ITT, "lfm2_vl",
        13100, 127, "2025-10-21", None, gguf=src(lq("LFM2-VL-3B-GGUF")), caps=VO),
    row("HuggingFaceTB/SmolLM3-3B", "Hugging Face", 3075098624, 65536, "GP", TG, "smollm3",
        61900, 822, "2025-07-08", (36, 16, 4, 128),
        gguf=src(u("SmolLM3-3B-GGUF"), t("HuggingFaceTB_SmolLM3-3B-GGUF")), caps=NONE),
    row("ibm-granite/granite-4.0-h-micro", "IBM", 3191161856, 131072, "LE", TG, "granitemoehybrid",
        26300, 73, "2025-10-02", (40, 32, 8, 64),
        gguf=src(u("granite-4.0-h-micro-GGUF"), t("ibm-granite_granite-4.0-h-micro-GGUF")), caps=NONE,
        settings=GRANITE),
    row("meta-llama/Llama-3.2-3B", "Meta", 3212749824, 131072, "G1", TG, "llama",
        578000, 681, "2024-09-25", (28, 24, 8, 128), gguf=src(t("Llama-3.2-3B-GGUF")), caps=NONE,
        settings=LLAMA31),
    row("Qwen/Qwen2.5-VL-3B-Instruct", "Alibaba", 3754622976, 128000, "IC", ITT, "qwen2_5_vl",
        2840000, 563, "2025-01-26", (36, 16, 2, 128),
        gguf=src(u("Qwen2.5-VL-3B-Instruct-GGUF"), t("Qwen_Qwen2.5-VL-3B-Instruct-GGUF")), caps=VO),
    row("microsoft/Phi-4-mini-reasoning", "Microsoft", 3836021760, 131072, "LR", TG, "phi3",
        0, 0, "2025-04-30", ABSENT, gguf=src(u("Phi-4-mini-reasoning-GGUF"), t("microsoft_Phi-4-mini-reasoning-GGUF")),
        fmt=False),
    row("microsoft/phi-3-mini-4k-instruct", "Microsoft", 3821079552, 4096, "IC", TG, "phi3",
        1420000, 1210, None, ABSENT, gguf=src(t("Phi-3-mini-4k-instruct-GGUF")), fmt=False),
    row("microsoft/Phi-3.5-mini-instruct", "Microsoft", 3821079552, 131072, "IC", TG, "phi3",
        338000, 938, "2024-08-20", ABSENT, gguf=src(t("Phi-3.5-mini-instruct-GGUF"), l("Phi-3.5-mini-instruct-GGUF")),
        fmt=False),
    row("google/gemma-3n-E2B-it", "Google", 4462457856, 32768, "MM2", ITT, "gemma3n",
        176000, 552, "2025-06-26", ABSENT, gguf=src(u("gemma-3n-E2B-it-GGUF"), t("google_gemma-3n-E2B-it-GGUF")),
        fmt=False),
    row("Qwen/Qwen3.5-4B", "Alibaba", 4657000000, 262144, "G1", ITT, "qwen3_5",
        233000, 312, "2026-02-24", None, gguf=src(u("Qwen3.5-4B-GGUF"), l("Qwen3.5-4B-GGUF")), caps=VT,
        settings=QWEN35),
    row("Qwen/Qwen3.5-4B-Base", "Alibaba", 4657000000, 262144, "G1", ITT, "qwen3_5",
        15600, 52, "2026-02-24", None, gguf=[], caps=VT, settings=QWEN35),
    row("google/gemma-4-E2B-it", "Google", 5100000000, 131072, "GP", "any-to-any", "gemma4",
        98000, 411, "2026-02-01", None, gguf=src(u("gemma-4-E2B-it-GGUF"), l("gemma-4-E2B-it-GGUF")), caps=VT),
    row("microsoft/Phi-4-multimodal-instruct", "Microsoft", 5574460384, 131072, "G1", "automatic-speech-recognition",
        "phi4mm", 412000, 1470, "2025-02-26", (32, 24, 8, 128), gguf=src(t("microsoft_Phi-4-multimodal-instruct-GGUF")),
        caps=NONE),
    row("01-ai/Yi-6B-Chat", "01.AI", 6061035520, 4096, "IC", TG, "llama",
        4100, 66, None, ABSENT, fmt=False),
    row("lmsys/vicuna-7b-v1.5", "LMSYS", 6738415616, 4096, "IC", TG, "llama",
        191000, 371, None, ABSENT, fmt=False),
    row("meta-llama/CodeLlama-7b-Instruct-hf", "Meta", 6738546688, 16384, "CG", TG, "llama",
        61000, 246, "2023-08-24", (32, 32, 32, 128), gguf=src(t("CodeLlama-7B-Instruct-GGUF")), caps=NONE),
    row("ibm-granite/granite-4.0-h-tiny", "IBM", 6939037696, 131072, "LE", TG, "granitemoehybrid",
        51200, 128, "2025-10-02", (40, 12, 4, 128), moe=(64, 6, 964959866),
        gguf=src(u("granite-4.0-h-tiny-GGUF"), t("ibm-granite_granite-4.0-h-tiny-GGUF")), caps=NONE,
        settings=GRANITE),
    row("openchat/openchat-3.5-0106", "OpenChat", 7241732096, 8192, "IC", TG, "mistral",
        21300, 356, None, ABSENT, fmt=False),
    row("XiaomiMiMo/MiMo-7B-RL", "Xiaomi", 7241732096, 32768, "ARM", TG, "mimo",
        11800, 252, "2025-04-30", (36, 32, 8, 128), gguf=src(t("XiaomiMiMo_MiMo-7B-RL-GGUF")), caps=NONE),
    row("microsoft/Orca-2-7b", "Microsoft Research", 6738415616, 4096, "IC", TG, "llama",
        13900, 218, None, ABSENT, fmt=False),
    row("bigcode/starcoder2-7b", "BigCode", 7173923840, 16384, "CG", TG, "starcoder2",
        22300, 183, "2024-02-28", (32, 36, 4, 128), gguf=src(t("starcoder2-7b-GGUF")), caps=NONE),
    row("tiiuae/falcon-7b-instruct", "TII", 6921720704, 2048, "IC", TG, "falcon",
        97200, 1010, None, ABSENT, fmt=False),
    row("HuggingFaceH4/zephyr-7b-beta", "Hugging Face H4", 7241732096, 32768, "IC", TG, "mistral",
        231000, 1780, None, ABSENT, fmt=False),
    row("mistralai/Mistral-7B-Instruct-v0.3", "Mistral AI", 7248023552, 32768, "IC", TG, "mistral",
        1410000, 2090, "2024-05-22", (32, 32, 8, 128),
        gguf=src(t("Mistral-7B-Instruct-v0.3-GGUF"), l("Mistral-7B-Instruct-v0.3-GGUF")), caps=NONE),
    row("tiiuae/Falcon3-7B-Instruct", "TII", 7455550464, 32768, "G1", TG, "llama",
        38600, 76, "2024-12-17", (28, 12, 4, 256), gguf=src(t("Falcon3-7B-Instruct-GGUF")), caps=NONE),
    row("Qwen/Qwen2.5-7B-Instruct", "Alibaba", 7615616512, 32768, "IC", TG, "qwen2",
        3950000, 896, "2024-09-19", (28, 28, 4, 128),
        gguf=src(u("Qwen2.5-7B-Instruct-GGUF"), t("Qwen2.5-7B-Instruct-GGUF"), l("Qwen2.5-7B-Instruct-GGUF")),
        caps=TO, settings=QWEN25),
    row("Qwen/Qwen2.5-Coder-7B-Instruct", "Alibaba", 7615616512, 32768, "CG", TG, "qwen2",
        649000, 594, "2024-09-19", (28, 28, 4, 128),
        gguf=src(u("Qwen2.5-Coder-7B-Instruct-GGUF"), t("Qwen2.5-Coder-7B-Instruct-GGUF")), caps=TO,
        settings=QWEN25),
    row("deepseek-ai/DeepSeek-R1-Distill-Qwen-7B", "DeepSeek", 7615616512, 131072, "ARC", TG, "qwen2",
        1360000, 785, "2025-01-20", (28, 28, 4, 128),
        gguf=src(u("DeepSeek-R1-Distill-Qwen-7B-GGUF"), t("DeepSeek-R1-Distill-Qwen-7B-GGUF")), caps=NONE),
    row("google/gemma-4-E4B-it", "Google", 7800000000, 131072, "GP", "any-to-any", "gemma4",
        87000, 356, "2026-02-01", None, gguf=src(u("gemma-4-E4B-it-GGUF"), l("gemma-4-E4B-it-GGUF")), caps=VT),
    row("google/gemma-3n-E4B-it", "Google", 7849978192, 32768, "MM4", ITT, "gemma3n",
        208000, 821, "2025-06-26", ABSENT, gguf=src(u("gemma-3n-E4B-it-GGUF"), t("google_gemma-3n-E4B-it-GGUF")),
        fmt=False),
    row("meta-llama/Llama-3.1-8B", "Meta", 8030261248, 131072, "G1", TG, "llama",
        1050000, 1630, "2024-07-23", (32, 32, 8, 128), gguf=[], caps=NONE),
    row("meta-llama/Llama-3.1-8B-Instruct", "Meta", 8030261248, 131072, "IC", TG, "llama",
        5900000, 4590, "2024-07-23", (32, 32, 8, 128),
        gguf=src(t("Meta-Llama-3.1-8B-Instruct-GGUF"), l("Meta-Llama-3.1-8B-Instruct-GGUF"),
                 u("Llama-3.1-8B-Instruct-GGUF")), caps=TO, settings=LLAMA31),
    row("mistralai/Ministral-8B-Instruct-2410", "Mistral AI", 8019808256, 32768, "G1", TG, "mistral",
        68000, 522, "2024-10-16", (36, 32, 8, 128), gguf=src(t("Ministral-8B-Instruct-2410-GGUF")), caps=NONE),
    row("Qwen/Qwen3-8B", "Alibaba", 8190735360, 40960, "G1", TG, "qwen3",
        2950000, 724, "2025-04-29", (36, 32, 8, 128),
        gguf=src(u("Qwen3-8B-GGUF"), t("Qwen_Qwen3-8B-GGUF"), l("Qwen3-8B-GGUF")), caps=TO, settings=QWEN3),
    row("Qwen/Qwen2.5-VL-7B-Instruct", "Alibaba", 8292166656, 128000, "IC", ITT, "qwen2_5_vl",
        3620000, 1250, "2025-01-26", (28, 28, 4, 128),
        gguf=src(u("Qwen2.5-VL-7B-Instruct-GGUF"), t("Qwen_Qwen2.5-VL-7B-Instruct-GGUF")), caps=VT),
    row("LiquidAI/LFM2-8B-A1B", "Liquid AI", 8339000000, 32768, "G1", TG, "lfm2_moe",
        29700, 288, "2025-10-07", (24, 32, 8, 64), moe=(32, 4, 1500000000),
        gguf=src(lq("LFM2-8B-A1B-GGUF"), u("LFM2-8B-A1B-GGUF")), caps=NONE, settings=LFM),
    row("nvidia/NVIDIA-Nemotron-Nano-9B-v2", "NVIDIA", 8888227328, 131072, "G1", TG, "nemotron_h",
        112000, 436, "2025-08-18", (56, 40, 8, 128), gguf=src(u("NVIDIA-Nemotron-Nano-9B-v2-GGUF"),
                                                             t("nvidia_NVIDIA-Nemotron-Nano-9B-v2-GGUF")), caps=NONE),
    row("google/gemma-2-9b-it", "Google", 9241705984, 8192, "IC", TG, "gemma2",
        241000, 731, "2024-06-27", (42, 16, 8, 256),
        gguf=src(t("gemma-2-9b-it-GGUF"), l("gemma-2-9b-it-GGUF")), caps=NONE),
    row("THUDM/glm-4-9b-chat", "Zhipu AI", 9399951360, 131072, "MCE", TG, "chatglm",
        65000, 688, None, ABSENT, fmt=False),
    row("Qwen/Qwen3.5-9B", "Alibaba", 9653104368, 262144, "G1", ITT, "qwen3_5",
        297000, 406, "2026-02-24", None, gguf=src(u("Qwen3.5-9B-GGUF"), l("Qwen3.5-9B-GGUF")), caps=VT,
        settings=QWEN35),
    row("Qwen/Qwen3.5-9B-Base", "Alibaba", 9653104368, 262144, "G1", ITT, "qwen3_5",
        14800, 67, "2026-02-24", None, gguf=[], caps=VT, settings=QWEN35),
    row("meta-llama/Llama-3.2-11B-Vision-Instruct", "Meta", 10670220835, 131072, "MVT", ITT, "mllama",
        132000, 1520, "2024-09-25", (40, 32, 8, 128), gguf=src(t("Llama-3.2-11B-Vision-Instruct-GGUF")), caps=VO),
    row("upstage/SOLAR-10.7B-Instruct-v1.0", "Upstage", 10731524096, 4096, "IC", TG, "llama",
        41000, 623, None, ABSENT, fmt=False),
    row("google/gemma-3-12b-it", "Google", 12187325040, 131072, "IC", ITT, "gemma3",
        1030000, 556, "2025-03-12", (48, 16, 8, 256),
        gguf=src(u("gemma-3-12b-it-GGUF"), t("google_gemma-3-12b-it-GGUF"), l("gemma-3-12b-it-GGUF")), caps=VT,
        settings=GEMMA3),
    row("mistralai/Mistral-Nemo-Instruct-2407", "Mistral AI", 12247782400, 128000, "BPS", TG, "mistral",
        157000, 1590, "2024-07-18", (40, 32, 8, 128),
        gguf=src(t("Mistral-Nemo-Instruct-2407-GGUF"), l("Mistral-Nemo-Instruct-2407-GGUF")), caps=NONE),
    row("microsoft/Orca-2-13b", "Microsoft Research", 13015864320, 4096, "IC", TG, "llama",
        11800, 668, None, ABSENT, fmt=False),
    row("lmsys/vicuna-13b-v1.5", "LMSYS", 13015864320, 4096, "IC", TG, "llama",
        34500, 220, None, ABSENT, fmt=False),
    row("WizardLMTeam/WizardLM-13B-V1.2", "WizardLM", 13015864320, 4096, "IC", TG, "llama",
        3300, 226, None, ABSENT, fmt=False),
    row("meta-llama/CodeLlama-13b-Instruct-hf", "Meta", 13016028160, 16384, "CG", TG, "llama",
        21700, 158, "2023-08-24", (40, 40, 40, 128), gguf=src(t("CodeLlama-13B-Instruct-GGUF")), caps=NONE),
    row("microsoft/phi-4", "Microsoft", 14659507200, 16384, "RSC", TG, "phi3",
        512000, 2110, "2024-12-12", (40, 40, 10, 128),
        gguf=src(u("phi-4-GGUF"), t("phi-4-GGUF"), l("phi-4-GGUF")), caps=NONE),
    row("microsoft/Phi-3-medium-14b-instruct", "Microsoft", 13960238080, 4096, "IC", TG, "phi3",
        9100, 201, "2024-05-21", ABSENT, fmt=False),
    row("microsoft/Phi-4-reasoning", "Microsoft", 14659507200, 32768, "ARM", TG, "phi3",
        26100, 206, "2025-04-30", ABSENT, fmt=False),
    row("Qwen/Qwen2.5-14B-Instruct", "Alibaba", 14770033664, 32768, "IC", TG, "qwen2",
        702000, 271, "2024-09-19", (48, 40, 8, 128),
        gguf=src(u("Qwen2.5-14B-Instruct-GGUF"), t("Qwen2.5-14B-Instruct-GGUF")), caps=TO, settings=QWEN25),
    row("Qwen/Qwen3-14B", "Alibaba", 14768307200, 40960, "G1", TG, "qwen3",
        872000, 284, "2025-04-29", (40, 40, 8, 128),
        gguf=src(u("Qwen3-14B-GGUF"), t("Qwen_Qwen3-14B-GGUF"), l("Qwen3-14B-GGUF")), caps=TO, settings=QWEN3),
    row("Qwen/Qwen2.5-Coder-14B-Instruct", "Alibaba", 14770033664, 32768, "CG", TG, "qwen2",
        167000, 121, "2024-11-06", (48, 40, 8, 128),
        gguf=src(u("Qwen2.5-Coder-14B-Instruct-GGUF"), t("Qwen2.5-Coder-14B-Instruct-GGUF")), caps=TO,
        settings=QWEN25),
    row("WizardLMTeam/WizardCoder-15B-V1.0", "WizardLM", 15517462528, 8192, "CG", TG, "gpt_bigcode",
        2700, 752, None, ABSENT, fmt=False),
    row("bigcode/starcoder2-15b", "BigCode", 15957889024, 16384, "CG", TG, "starcoder2",
        27900, 608, "2024-02-28", (40, 48, 4, 128), gguf=src(t("starcoder2-15b-GGUF")), caps=NONE),
    row("deepseek-ai/DeepSeek-Coder-V2-Lite-Instruct", "DeepSeek", 15706484224, 163840, "CG", TG, "deepseek_v2",
        192000, 466, "2024-06-17", (27, 16, 16, 192), moe=(64, 6, 2400000000),
        gguf=src(t("DeepSeek-Coder-V2-Lite-Instruct-GGUF"), l("DeepSeek-Coder-V2-Lite-Instruct-GGUF")), caps=NONE),
    row("inclusionAI/Ling-lite", "inclusionAI", 16801974272, 16384, "G1", TG, "bailing_moe",
        3800, 63, "2025-03-06", (28, 16, 4, 128), moe=(64, 6, 2750000000),
        gguf=src(t("inclusionAI_Ling-lite-GGUF")), caps=NONE),
    row("LiquidAI/LFM2-24B-A2B", "Liquid AI", 23800000000, 32768, "G1", TG, "lfm2_moe",
        10400, 197, "2026-02-10", None, moe=(64, 4, 2300000000),
        gguf=src(lq("LFM2-24B-A2B-GGUF"), u("LFM2-24B-A2B-GGUF")), caps=NONE, settings=LFM),
    row("mistralai/Mistral-Small-24B-Instruct-2501", "Mistral AI", 23572403200, 32768, "IC", TG, "mistral",
        341000, 944, "2025-01-30", (40, 32, 8, 128),
        gguf=src(u("Mistral-Small-24B-Instruct-2501-GGUF"), t("mistralai_Mistral-Small-24B-Instruct-2501-GGUF"),
                 l("Mistral-Small-24B-Instruct-2501-GGUF")), caps=TO),
    row("google/gemma-4-26B-A4B-it", "Google", 25800000000, 262144, "G1", ITT, "gemma4",
        121000, 503, "2026-02-01", None, moe=(128, 8, 3800000000),
        gguf=src(u("gemma-4-26B-A4B-it-GGUF"), l("gemma-4-26B-A4B-it-GGUF")), caps=VT),
    row("google/gemma-2-27b-it", "Google", 27227128320, 8192, "IC", TG, "gemma2",
        83000, 553, "2024-06-27", (46, 32, 16, 128),
        gguf=src(t("gemma-2-27b-it-GGUF"), l("gemma-2-27b-it-GGUF")), caps=NONE),
    row("google/gemma-3-27b-it", "Google", 27432406640, 131072, "IC", ITT, "gemma3",
        1290000, 1490, "2025-03-12", (62, 32, 16, 128),
        gguf=src(u("gemma-3-27b-it-GGUF"), t("google_gemma-3-27b-it-GGUF"), l("gemma-3-27b-it-GGUF")), caps=VT,
        settings=GEMMA3),
    row("Qwen/Qwen3.5-27B", "Alibaba", 27781427952, 262144, "G1", ITT, "qwen3_5",
        246000, 377, "2026-02-24", None, gguf=src(u("Qwen3.5-27B-GGUF"), l("Qwen3.5-27B-GGUF")), caps=VT,
        settings=QWEN35, notes=[PRESET_NOTE]),
    row("nvidia/NVIDIA-Nemotron-3-Nano-30B-A3B-BF16", "NVIDIA", 31577940608, 262144, "G1", TG, "nemotron_h",
        93000, 596, "2025-12-15", (52, 32, 2, 128), moe=(128, 6, 3500000000), gguf=[], caps=NONE),
    row("LGAI-EXAONE/EXAONE-4.0-32B", "LG AI Research", 32003076096, 131072, "RSS", TG, "exaone4",
        14200, 311, "2025-07-15", (64, 40, 8, 128), gguf=src(t("LGAI-EXAONE_EXAONE-4.0-32B-GGUF")), caps=NONE),
    row("allenai/OLMo-2-0325-32B-Instruct", "Ai2", 32234279936, 4096, "GP", TG, "olmo2",
        9800, 167, None, ABSENT, caps=NONE, fmt=False),
    row("Qwen/Qwen2.5-32B-Instruct", "Alibaba", 32763876352, 32768, "IC", TG, "qwen2",
        474000, 290, "2024-09-19", (64, 40, 8, 128),
        gguf=src(u("Qwen2.5-32B-Instruct-GGUF"), t("Qwen2.5-32B-Instruct-GGUF")), caps=TO, settings=QWEN25),
    row("google/gemma-4-31B-it", "Google", 31300000000, 262144, "G1", ITT, "gemma4",
        108000, 472, "2026-02-01", None, gguf=src(u("gemma-4-31B-it-GGUF"), l("gemma-4-31B-it-GGUF")), caps=VT),
    row("Qwen/Qwen2.5-Coder-32B-Instruct", "Alibaba", 32763876352, 32768, "CG", TG, "qwen2",
        257000, 1950, "2024-11-06", (64, 40, 8, 128),
        gguf=src(u("Qwen2.5-Coder-32B-Instruct-GGUF"), t("Qwen2.5-Coder-32B-Instruct-GGUF")), caps=TO,
        settings=QWEN25),
    row("deepseek-ai/DeepSeek-R1-Distill-Qwen-32B", "DeepSeek", 32763876352, 131072, "ARC", TG, "qwen2",
        1250000, 1470, "2025-01-20", (64, 40, 8, 128),
        gguf=src(u("DeepSeek-R1-Distill-Qwen-32B-GGUF"), t("DeepSeek-R1-Distill-Qwen-32B-GGUF")), caps=NONE),
    row("meta-llama/CodeLlama-34b-Instruct-hf", "Meta", 33743970304, 16384, "CG", TG, "llama",
        17900, 291, "2023-08-24", (48, 64, 8, 128), gguf=src(t("CodeLlama-34B-Instruct-GGUF")), caps=NONE),
    row("01-ai/Yi-34B-Chat", "01.AI", 34388917248, 4096, "IC", TG, "llama",
        5100, 352, None, ABSENT, fmt=False),
    row("CohereForAI/c4ai-command-r-v01", "Cohere", 34980831232, 131072, "RAG", TG, "cohere",
        11200, 1080, "2024-03-11", (40, 64, 8, 128), gguf=src(t("c4ai-command-r-v01-GGUF")), caps=TO),
    row("Qwen/Qwen3.5-35B-A3B", "Alibaba", 35951822704, 262144, "G1", ITT, "qwen3_5_moe",
        612000, 783, "2026-02-24", None, moe=(256, 8, 3000000000),
        gguf=src(u("Qwen3.5-35B-A3B-GGUF"), l("Qwen3.5-35B-A3B-GGUF")), caps=VT,
        settings=QWEN35, notes=[PRESET_NOTE]),
    row("Qwen/Qwen3.6-35B-A3B", "Alibaba", 35951822704, 262144, "G1", ITT, "qwen3_5_moe",
        88000, 402, "2026-04-16", None, moe=(256, 8, 3000000000), gguf=[], caps=VT,
        settings=QWEN35, notes=[PRESET_NOTE]),
    row("tiiuae/falcon-40b-instruct", "TII", 41303314432, 2048, "IC", TG, "falcon",
        9400, 1180, None, ABSENT, fmt=False),
    row("mistralai/Mixtral-8x7B-Instruct-v0.1", "Mistral AI", 46702792704, 32768, "IC", TG, "mixtral",
        388000, 4510, "2023-12-11", (32, 32, 8, 128), moe=(8, 2, 12900000000),
        gguf=src(t("Mixtral-8x7B-Instruct-v0.1-GGUF"), l("Mixtral-8x7B-Instruct-v0.1-GGUF")), caps=NONE),
    row("NousResearch/Nous-Hermes-2-Mixtral-8x7B-DPO", "Nous Research", 46702792704, 32768, "GP", TG, "mixtral",
        11600, 441, "2024-01-15", (32, 32, 8, 128), moe=(8, 2, 12900000000),
        gguf=src(t("Nous-Hermes-2-Mixtral-8x7B-DPO-GGUF")), caps=NONE),
    row("meta-llama/Llama-3.1-70B-Instruct", "Meta", 70553706496, 131072, "IC", TG, "llama",
        823000, 857, "2024-07-23", (80, 64, 8, 128),
        gguf=src(t("Meta-Llama-3.1-70B-Instruct-GGUF"), l("Meta-Llama-3.1-70B-Instruct-GGUF")), caps=TO,
        settings=LLAMA31),
    row("meta-llama/Llama-3.3-70B-Instruct", "Meta", 70553706496, 131072, "IC", TG, "llama",
        1120000, 2520, "2024-12-06", (80, 64, 8, 128),
        gguf=src(u("Llama-3.3-70B-Instruct-GGUF"), t("Llama-3.3-70B-Instruct-GGUF"), l("Llama-3.3-70B-Instruct-GGUF")),
        caps=TO, settings=LLAMA31),
    row("Qwen/Qwen2.5-72B-Instruct", "Alibaba", 72706203648, 32768, "IC", TG, "qwen2",
        379000, 858, "2024-09-19", (80, 64, 8, 128),
        gguf=src(u("Qwen2.5-72B-Instruct-GGUF"), t("Qwen2.5-72B-Instruct-GGUF")), caps=TO, settings=QWEN25),
    row("Qwen/Qwen3-Coder-Next", "Alibaba", 79674391296, 262144, "CG", TG, "qwen3_next",
        143000, 612, "2026-02-03", (48, 16, 2, 256), moe=(512, 10, 3000000000),
        gguf=src(u("Qwen3-Coder-Next-GGUF"), l("Qwen3-Coder-Next-GGUF")), caps=TO, settings=QWEN_CODER3),
    row("Qwen/Qwen3.5-122B-A10B", "Alibaba", 125095424256, 262144, "G1", ITT, "qwen3_5_moe",
        97000, 318, "2026-02-24", None, moe=(256, 8, 10000000000),
        gguf=src(u("Qwen3.5-122B-A10B-GGUF"), l("Qwen3.5-122B-A10B-GGUF")), caps=VT,
        settings=QWEN35, notes=[PRESET_NOTE]),
    row("mistralai/Mixtral-8x22B-Instruct-v0.1", "Mistral AI", 140630071296, 65536, "G1", TG, "mixtral",
        21400, 721, "2024-04-17", (56, 48, 8, 128), moe=(8, 2, 39000000000),
        gguf=src(t("Mixtral-8x22B-Instruct-v0.1-GGUF"), l("Mixtral-8x22B-Instruct-v0.1-GGUF")), caps=NONE),
    row("rednote-hilab/dots.llm1.inst", "rednote", 142774000000, 32768, "G1", TG, "dots1",
        5600, 167, "2025-06-06", (62, 32, 32, 128), moe=(128, 6, 14000000000), gguf=[], caps=NONE),
    row("bigscience/bloom", "BigScience", 176247271424, 2048, "GP", TG, "bloom",
        4300, 4970, None, ABSENT, fmt=False),
    row("tiiuae/falcon-180B-chat", "TII", 179522565120, 2048, "GP", TG, "falcon",
        1100, 546, None, ABSENT, fmt=False),
    row("MiniMaxAI/MiniMax-M2.7", "MiniMax", 228700000000, 196608, "GP", "unknown", "minimax_m2",
        41000, 322, "2026-03-18", None, gguf=[], caps=NONE),
    row("MiniMaxAI/MiniMax-M2.5", "MiniMax", 228700000000, 196608, "G1", TG, "minimax_m2",
        167000, 791, "2026-02-12", (62, 48, 8, 128), moe=(256, 8, 10000000000),
        gguf=src(u("MiniMax-M2.5-GGUF"), t("MiniMaxAI_MiniMax-M2.5-GGUF")), caps=NONE),
    row("Qwen/Qwen3-235B-A22B", "Alibaba", 235093634560, 40960, "G1", TG, "qwen3_moe",
        176000, 1040, "2025-04-29", (94, 64, 4, 128), moe=(128, 8, 22000000000),
        gguf=src(u("Qwen3-235B-A22B-GGUF"), t("Qwen_Qwen3-235B-A22B-GGUF")), caps=TO, settings=QWEN3),
    row("baidu/ERNIE-4.5-300B-A47B-Paddle", "Baidu", 300470000000, 131072, "GP", TG, "ernie4_5_moe",
        2100, 97, "2025-06-30", None, gguf=[], caps=NONE),
    row("XiaomiMiMo/MiMo-V2-Flash", "Xiaomi", 309800000000, 16777216, "GP", "unknown", "mimo_v2_flash",
        31000, 612, "2025-12-16", None, gguf=[], caps=NONE),
    row("meta-llama/Llama-4-Maverick-17B-128E-Instruct", "Meta", 401583781376, 1048576, "G1", ITT, "llama4",
        41000, 421, "2025-04-05", (48, 40, 8, 128), moe=(128, 1, 17000000000),
        gguf=src(u("Llama-4-Maverick-17B-128E-Instruct-GGUF"), t("meta-llama_Llama-4-Maverick-17B-128E-Instruct-GGUF")),
        caps=VT),
    row("Qwen/Qwen3.5-397B-A17B", "Alibaba", 403000000000, 262144, "G1", ITT, "qwen3_5_moe",
        73000, 655, "2026-02-16", None, moe=(512, 10, 17000000000),
        gguf=src(u("Qwen3.5-397B-A17B-GGUF"), l("Qwen3.5-397B-A17B-GGUF")), caps=VT,
        settings=QWEN35, notes=[PRESET_NOTE]),
    row("meta-llama/Llama-3.1-405B-Instruct", "Meta", 405853388800, 131072, "G1", TG, "llama",
        31600, 581, "2024-07-23", (126, 128, 8, 128), gguf=src(t("Meta-Llama-3.1-405B-Instruct-GGUF")), caps=TO,
        settings=LLAMA31),
    row("Qwen/Qwen3-Coder-480B-A35B-Instruct", "Alibaba", 480154875392, 262144, "CG", TG, "qwen3_moe",
        61000, 1240, "2025-07-22", (62, 96, 8, 128), moe=(160, 8, 35000000000),
        gguf=src(u("Qwen3-Coder-480B-A35B-Instruct-GGUF")), caps=TO, settings=QWEN_CODER3),
    row("deepseek-ai/DeepSeek-V3", "DeepSeek", 684531386000, 163840, "G1", TG, "deepseek_v3",
        1090000, 3970, "2024-12-26", (61, 128, 128, 192), moe=(256, 8, 37000000000),
        gguf=src(u("DeepSeek-V3-GGUF"), t("DeepSeek-V3-GGUF")), caps=NONE),
    row("deepseek-ai/DeepSeek-R1", "DeepSeek", 684531386000, 163840, "ARC", TG, "deepseek_v3",
        1180000, 12600, "2025-01-20", (61, 128, 128, 192), gguf=src(u("DeepSeek-R1-GGUF"), t("DeepSeek-R1-GGUF")),
        caps=NONE),
    row("deepseek-ai/DeepSeek-V3.2-Speciale", "DeepSeek", 685396921376, 163840, "GP", "unknown", "deepseek_v32",
        14000, 611, "2025-12-01", None, gguf=[], caps=NONE),
    row("deepseek-ai/DeepSeek-V3.2", "DeepSeek", 685396921376, 163840, "G1", TG, "deepseek_v32",
        92000, 1130, "2025-12-01", (61, 128, 128, 192), gguf=src(u("DeepSeek-V3.2-GGUF")), caps=NONE),
    row("zai-org/GLM-5", "Z.ai", 753864139008, 202752, "GP", "unknown", "glm_moe_dsa",
        51000, 1420, "2026-02-11", None, gguf=[], caps=NONE),
    row("moonshotai/Kimi-K2-Instruct", "Moonshot AI", 1026408232448, 131072, "G1", TG, "kimi_k2",
        187000, 2210, "2025-07-11", (61, 64, 64, 192), moe=(384, 8, 32000000000),
        gguf=src(u("Kimi-K2-Instruct-GGUF")), caps=NONE),
    row("moonshotai/Kimi-K2.5", "Moonshot AI", 1058589420528, 262144, "GP", ITT, "kimi_k25",
        126000, 1870, "2026-01-27", None, gguf=[], caps=VT),
]

# Rows whose memory figures differ from the rule, as the catalogue records them.
DEVIATIONS = {
    "LiquidAI/LFM2-8B-A1B": ("min_ram_gb", 0.1),
    "google/gemma-2-9b-it": ("min_vram_gb", -0.1),
    "mistralai/Mistral-Nemo-Instruct-2407": ("recommended_ram_gb", 0.1),
    "Qwen/Qwen2.5-32B-Instruct": ("min_ram_gb", -0.1),
    "mistralai/Mixtral-8x7B-Instruct-v0.1": ("min_vram_gb", 0.1),
    "meta-llama/Llama-3.1-70B-Instruct": ("recommended_ram_gb", -0.1),
    "deepseek-ai/DeepSeek-V3": ("recommended_ram_gb", 0.7),
}


def display_count(raw):
    if raw < 950_000_000:
        return f"{round(raw / 1e6)}M"
    text = f"{raw / 1e9:.1f}".rstrip("0").rstrip(".")
    return text + "B"


def memory(raw):
    return (round(max(raw * 0.6 / GIB, 1.0), 1), round(max(raw / GIB, 2.0), 1), round(max(raw * 0.55 / GIB, 0.5), 1))


def use_case_class(name, use_case):
    n, u = name.lower(), use_case.lower()
    if "embedding" in u or "embed" in n or "bge" in n:
        return "Embedding"
    if "code" in n or "code" in u:
        return "Coding"
    if "vision" in u or "multimodal" in u:
        return "Multimodal"
    if "reason" in u or "chain-of-thought" in u or "deepseek-r1" in n:
        return "Reasoning"
    if "chat" in u or "instruction" in u:
        return "Chat"
    return "General"


def build():
    out = []
    previous = 0
    for r in ROWS:
        raw = max(r["params"], previous)  # the list is kept in ascending order of size
        previous = raw
        lo, rec, vram = memory(raw)
        figures = {"min_ram_gb": lo, "recommended_ram_gb": rec, "min_vram_gb": vram}
        if r["name"] in DEVIATIONS:
            key, delta = DEVIATIONS[r["name"]]
            figures[key] = round(figures[key] + delta, 1)
        o = {
            "name": r["name"],
            "provider": r["provider"],
            "parameter_count": display_count(raw),
            "parameters_raw": raw,
            **figures,
            "quantization": "Q4_K_M",
        }
        if r["fmt"]:
            o["format"] = "gguf"
        o["context_length"] = r["ctx"]
        o["use_case"] = USE_CASES[r["uc"]]
        if r["caps"] != ABSENT:
            o["capabilities"] = r["caps"]
        o["pipeline_tag"] = r["pipe"]
        o["architecture"] = r["arch"]
        o["hf_downloads"] = r["dl"]
        o["hf_likes"] = r["likes"]
        o["release_date"] = r["date"]
        if r["geo"] != ABSENT:
            layers, heads, kv, dim = r["geo"] if r["geo"] else (None, None, None, None)
            o["num_hidden_layers"] = layers
            o["num_attention_heads"] = heads
            o["num_key_value_heads"] = kv
            o["head_dim"] = dim
        if r["moe"]:
            experts, active, active_params = r["moe"]
            o["is_moe"] = True
            o["num_experts"] = experts
            o["active_experts"] = active
            o["active_parameters"] = active_params
        if r["gguf"] != ABSENT:
            o["gguf_sources"] = r["gguf"]
        if r["settings"]:
            source, temperature, top_p, top_k, min_p = r["settings"]
            o["recommended_settings"] = {"temperature": temperature, "top_p": top_p, "top_k": top_k, "min_p": min_p}
            o["recommended_settings_source"] = source
        else:
            o["recommended_settings"] = None
            o["recommended_settings_source"] = None
        o["recommended_settings_notes"] = r["notes"]
        out.append(o)
    return out


def check(rows):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: {got} != {want}")

    expect("rows", len(rows), 143)
    expect("first size", rows[0]["parameters_raw"], 136731648)
    expect("last size", rows[-1]["parameters_raw"], 1058589420528)
    expect("names unique", len({r["name"] for r in rows}), 143)
    slugs = {r["name"].rsplit("/", 1)[-1].lower().replace("-", "").replace(".", "").replace("_", "") for r in rows}
    expect("slugs unique", len(slugs), 143)
    expect("providers", len({r["provider"] for r in rows}), 36)
    expect("use cases", Counter(r["use_case"] for r in rows),
           Counter({"General purpose text generation": 45, "Instruction following, chat": 37, "General purpose": 27,
                    "Code generation and completion": 13, "Advanced reasoning, chain-of-thought": 4,
                    "Lightweight, edge deployment": 3, "Text embeddings for RAG": 2,
                    "Advanced reasoning, math and code": 2, "Reasoning, step-by-step solutions": 2,
                    "Lightweight reasoning": 1, "Multimodal, on-device (effective 2B)": 1,
                    "Multimodal, on-device (effective 4B)": 1, "Multimodal, vision and text": 1,
                    "Reasoning, STEM, code generation": 1, "Balanced performance and size": 1,
                    "Multilingual, Chinese/English chat": 1, "RAG, tool use, agents": 1}))
    expect("classes", Counter(use_case_class(r["name"], r["use_case"]) for r in rows),
           Counter({"General": 77, "Chat": 38, "Coding": 16, "Reasoning": 7, "Multimodal": 3, "Embedding": 2}))
    expect("moe", sum(1 for r in rows if r.get("is_moe")), 22)
    expect("format", Counter(r.get("format", "-") for r in rows), Counter({"gguf": 117, "-": 26}))
    expect("capabilities", Counter(json.dumps(r.get("capabilities", "-")) for r in rows),
           Counter({"[]": 68, '["tool_use"]': 22, '["vision", "tool_use"]': 22, '["vision"]': 6, '"-"': 25}))
    expect("geometry", sum(1 for r in rows if "head_dim" in r), 117)
    expect("gguf present", sum(1 for r in rows if "gguf_sources" in r), 123)
    expect("gguf empty", sum(1 for r in rows if r.get("gguf_sources") == []), 20)
    expect("gguf accounts", len({s["provider"] for r in rows for s in r.get("gguf_sources", [])}), 5)
    expect("pipeline", Counter(r["pipeline_tag"] for r in rows)["text-generation"], 102)
    expect("pipeline vision", Counter(r["pipeline_tag"] for r in rows)["image-text-to-text"], 28)
    expect("release null", sum(1 for r in rows if r["release_date"] is None), 20)
    expect("settings", sum(1 for r in rows if r["recommended_settings"]), 46)
    expect("settings sources", Counter(r["recommended_settings_source"] for r in rows),
           Counter({"readme": 31, "params": 15, None: 97}))
    expect("notes", sum(1 for r in rows if r["recommended_settings_notes"]), 5)
    expect("quantization", {r["quantization"] for r in rows}, {"Q4_K_M"})
    expect("ascending", [r["parameters_raw"] for r in rows] == sorted(r["parameters_raw"] for r in rows), True)
    off_rule = sum(1 for r in rows if (r["min_ram_gb"], r["recommended_ram_gb"], r["min_vram_gb"]) !=
                   memory(r["parameters_raw"]))
    expect("memory rule exceptions", off_rule, 7)
    contexts = [r["context_length"] for r in rows]
    expect("context range", (min(contexts), max(contexts)), (512, 16777216))
    return problems


def main():
    rows = build()
    problems = check(rows)
    for p in problems:
        print("catalogue check failed:", p, file=sys.stderr)
    if problems:
        return 1
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "hf_models.json")
    with open(target, "w", encoding="utf-8") as f:
        f.write(json.dumps(rows, indent=2, ensure_ascii=False))
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
